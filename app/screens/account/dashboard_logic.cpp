/*
 * Holds the dashboard's decisions as plain functions without widgets or requests. A role gives a
 * list of panel names, and each name leads to a data source, a page number and whether it is a
 * list. Other functions turn JSON values into display text or test a role for extra sections. The
 * lookup tables are constant and the functions keep no other state, so a result depends only on
 * the arguments and, for dates, the local time zone.
 */
#include "screens/account/dashboard_logic.h"

#include "kit/common.h"
#include "kit/web_kit.h"
#include "kit/words.h"

#include <QMap>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace dash {

namespace {
// Used by panelsFor() both for a missing role and for one the table does not know.
const QStringList kDefault = {"today-visits", "recent-visits-list"};

const QMap<QString, QStringList>& table() {
    // The lambda is called on the spot, so the map is filled once, on first use, and is constant
    // afterwards. A panel name added here also needs entries in sourceOf() and pageOf(); without
    // them it loads no source and leads to page 0.
    static const QMap<QString, QStringList> t = [] {
        QMap<QString, QStringList> m;
        const QStringList pharmacy = {"pharm-dispense-queue", "pharm-low-stock", "daily-revenue",
                                      "pharm-dispense-list"};
        const QStringList cashier = {"daily-revenue", "open-invoices", "today-visits"};
        const QStringList nurse = {"today-visits", "triage-pending", "pending-labs",
                                   "recent-visits-list"};
        const QStringList admin = {"today-visits", "daily-revenue",      "open-invoices",
                                   "pending-labs", "recent-visits-list", "pending-referrals",
                                   "telemed-today"};
        m["PHARMACIST"] = pharmacy;
        m["PHARMACY_ADMIN"] = pharmacy;
        m["LAB_TECHNICIAN"] = {"lab-pending-list", "lab-completed-count", "recent-lab-list"};
        m["CASHIER"] = cashier;
        m["CASHIER_EXTRA"] = cashier;
        m["ACCOUNTANT"] = cashier;
        m["RECEPTION"] = {"today-visits", "appointments-today", "recent-visits-list", "appt-list"};
        m["RECORDS_OFFICER"] = {"today-visits", "appointments-today", "recent-visits-list"};
        m["DOCTOR"] = {"doctor-queue", "today-visits", "pending-labs", "doc-queue-list",
                       "pending-referrals"};
        m["DENTIST"] = {"doctor-queue", "today-visits", "pending-labs", "doc-queue-list"};
        m["CONSULTANT"] = {"doctor-queue", "today-visits", "doc-queue-list", "pending-referrals"};
        m["MEDICAL_DIRECTOR"] = {"today-visits",  "doctor-queue",       "pending-labs",
                                 "daily-revenue", "recent-visits-list", "pending-referrals"};
        m["THERAPIST"] = {"today-visits", "doctor-queue"};
        m["ANAESTHESIOLOGIST"] = {"doctor-queue", "today-visits"};
        m["NURSE"] = nurse;
        m["MIDWIFE"] = nurse;
        m["SITE_ADMIN"] = admin;
        m["ORG_ADMIN"] = admin;
        m["INSTITUTIONAL_OWNER"] = admin;
        return m;
    }();
    return t;
}

QString firstGrapheme(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Splits by visible character, not by code unit, so a letter followed by a combining accent,
    // or a surrogate pair, is not cut in half.
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, t);
    const qsizetype end = f.toNextBoundary();
    // toNextBoundary() gives -1 when it finds no boundary; one code unit is then taken.
    return t.left(end > 0 ? end : 1);
}
} // namespace

QStringList panelsFor(const std::optional<QString>& role) {
    if (!role)
        return kDefault;
    return table().value(*role, kDefault);
}

bool isList(const QString& panel) {
    // The suffix is part of the naming rule for panels: doc-queue-list is a list, doctor-queue is
    // not.
    return panel.endsWith(QStringLiteral("-list"));
}

QString sourceOf(const QString& panel) {
    static const QMap<QString, QString> m = {
        {"today-visits", "visits"},          {"doctor-queue", "visits"},
        {"triage-pending", "visits"},        {"recent-visits-list", "visits"},
        {"doc-queue-list", "visits"},        {"appointments-today", "appointments"},
        {"appt-list", "appointments"},       {"pending-labs", "lab"},
        {"lab-completed-count", "lab"},      {"lab-pending-list", "lab"},
        {"recent-lab-list", "lab"},          {"daily-revenue", "finance"},
        {"open-invoices", "finance"},        {"pharm-dispense-queue", "pharmacy"},
        {"pharm-dispense-list", "pharmacy"}, {"pending-referrals", "referrals"},
        {"telemed-today", "telemed"},        {"pharm-low-stock", "stock"}};
    // An unknown panel gives an empty string, which matches no entry of the order in sourcesFor().
    return m.value(panel);
}

QStringList sourcesFor(const QStringList& panels) {
    // In the order the page asks for them.
    static const QStringList order = {"inpatients", "referrals", "telemed",      "sla",
                                      "stock",      "visits",    "appointments", "lab",
                                      "pharmacy",   "finance"};
    QStringList out;
    for (const QString& s : order) {
        // These two are included whatever the panels are; no panel maps to them in sourceOf().
        const bool always = s == QStringLiteral("inpatients") || s == QStringLiteral("sla");
        // Looping over the sources, not the panels, removes duplicates. The CASHIER panels name
        // finance twice and visits once, and the result is inpatients, sla, visits, finance.
        const bool wanted = std::any_of(panels.begin(), panels.end(),
                                        [&](const QString& p) { return sourceOf(p) == s; });
        if (always || wanted)
            out << s;
    }
    return out;
}

int pageOf(const QString& panel) {
    static const QMap<QString, int> m = {
        {"today-visits", 1},       {"doctor-queue", 1},         {"triage-pending", 1},
        {"recent-visits-list", 1}, {"doc-queue-list", 1},       {"appointments-today", 3},
        {"appt-list", 3},          {"pending-labs", 4},         {"lab-completed-count", 4},
        {"lab-pending-list", 4},   {"recent-lab-list", 4},      {"daily-revenue", 6},
        {"open-invoices", 6},      {"pharm-dispense-queue", 2}, {"pharm-dispense-list", 2},
        {"pending-referrals", 73}, {"telemed-today", 85},       {"pharm-low-stock", 5}};
    // Page 0 is the answer for a panel without an entry.
    return m.value(panel, 0);
}

QString greeting(const QTime& at, const std::optional<QString>& name) {
    const int h = at.hour();
    // The limits belong to the later greeting: 11:59 is morning, 12:00 afternoon and 17:00
    // evening. Hours after midnight count as morning, and so does an invalid time, whose hour is
    // -1.
    QString g = h < 12   ? QStringLiteral("Good morning")
                : h < 17 ? QStringLiteral("Good afternoon")
                         : QStringLiteral("Good evening");
    if (name && !name->isEmpty())
        g += QStringLiteral(", ") + *name;
    return g;
}

QString personName(const Json& row) {
    const Json& p = jv(row, "patient");
    // Accepts both shapes of row: one with a nested patient object, and one that carries the names
    // itself.
    const Json& who = p.is_object() ? p : row;
    return (js(who, "firstName") + QLatin1Char(' ') + js(who, "lastName")).trimmed();
}

QString statusText(const Json& status) {
    return visitStatusWord(status.is_null() ? QString() : jsonText(status));
}

QString codeText(const Json& code) {
    // Payment methods have words of their own; any other code reads as its words.
    const QString text = code.is_null() ? QString() : jsonText(code);
    const QString method = methodLabel(text);
    // Text that methodLabel() returns unchanged is taken to have no label of its own and goes
    // through codeWords().
    return method != text ? method : codeWords(text);
}

bool sameLocalDay(const Json& value, const QDateTime& now) {
    if (!value.is_string())
        return false;
    // Both sides are converted to local time before the dates are compared. In a zone three hours
    // ahead of UTC, 21:30 UTC on Monday is 00:30 on Tuesday and counts as Tuesday. Text that does
    // not parse, or has no valid time, counts as another day.
    const auto at = parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
    return at && at->time().isValid() && at->toLocalTime().date() == now.toLocalTime().date();
}

double amountOf(const Json& value) {
    return jn(value);
}

QString amountText(const Json& value) {
    return QStringLiteral("UGX ") + jfmt(amountOf(value));
}

QString plainNumber(const Json& value) {
    // Fifteen significant digits keep large amounts out of exponent form: 1500000 stays 1500000,
    // where the default six digits would give 1.5e+06.
    return QString::number(amountOf(value), 'g', 15);
}

QString initials(const Json& visit) {
    const Json& p = jv(visit, "patient");
    if (!p.is_object())
        return QStringLiteral("?");
    // One blank name leaves a single initial. The question mark appears only when both are blank
    // or there is no patient object.
    const QString i = firstGrapheme(js(p, "firstName")) + firstGrapheme(js(p, "lastName"));
    return i.isEmpty() ? QStringLiteral("?") : i;
}

bool isCashierRole(const QString& role) {
    // An exact, case-sensitive match. Both codes are also in isActivityRole(), so these users get
    // the collections and the activity card.
    return role == QStringLiteral("CASHIER") || role == QStringLiteral("ACCOUNTANT");
}

bool isReceptionRole(const QString& role) {
    return role == QStringLiteral("RECEPTION") || role == QStringLiteral("RECEPTIONIST");
}

bool isActivityRole(const QString& role) {
    static const QStringList roles = {
        "PHARMACIST", "PHARMACY_ADMIN", "PHARMACY_TECH", "LAB_TECHNICIAN", "LAB_ADMIN", "CASHIER",
        "ACCOUNTANT", "DOCTOR",         "DENTIST",       "CONSULTANT",     "NURSE",     "MIDWIFE"};
    return roles.contains(role);
}

QList<QPair<QString, int>> quickActions(const QString& role) {
    // The blocks are independent, and a role that matches none gets an empty list. Labels double
    // as keys for the icons and button names in DashboardExtras, so renaming one affects both.
    QList<QPair<QString, int>> out;
    if (isCashierRole(role))
        out.append({QStringLiteral("Billing"), 6});
    if (isReceptionRole(role)) {
        out.append({QStringLiteral("Queue"), 1});
        out.append({QStringLiteral("Appointments"), 3});
        out.append({QStringLiteral("Register Visit"), 1});
    }
    // A prefix test, so PHARMACIST, PHARMACY_ADMIN and PHARMACY_TECH all match without being
    // listed.
    if (role.startsWith(QStringLiteral("PHARM"))) {
        out.append({QStringLiteral("Pharmacy"), 2});
        out.append({QStringLiteral("Stock"), 5});
    }
    if (role.startsWith(QStringLiteral("LAB")))
        out.append({QStringLiteral("Lab Queue"), 4});
    return out;
}

bool showsInpatients(const std::optional<QString>& role, qint64 count) {
    static const QStringList roles = {
        "DOCTOR",           "NURSE",      "MIDWIFE",   "RECEPTION",
        "MEDICAL_DIRECTOR", "SITE_ADMIN", "ORG_ADMIN", "INSTITUTIONAL_OWNER"};
    // The role is tested before it is dereferenced, so a missing role simply hides the section, as
    // does a count of zero.
    return count > 0 && role && roles.contains(*role);
}

bool showsSlaBreaches(const std::optional<QString>& role, qint64 count) {
    // Kept apart from the list in showsInpatients() because they differ: CASHIER is only here,
    // NURSE only there.
    static const QStringList roles = {"CASHIER",    "MEDICAL_DIRECTOR", "DOCTOR",
                                      "SITE_ADMIN", "ORG_ADMIN",        "INSTITUTIONAL_OWNER"};
    return count > 0 && role && roles.contains(*role);
}

QString activityTitle(const Json& activity) {
    // Payments take precedence over lab results, so someone with both gets the payments title.
    // Dispensations alone give the general one.
    if (!jl(jv(activity, "paymentsList")).isEmpty())
        return QStringLiteral("My Payments Collected Today");
    if (!jl(jv(activity, "labResultsList")).isEmpty())
        return QStringLiteral("My Activity Today — lab results");
    return QStringLiteral("My Activity Today");
}

QString activitySummary(const Json& activity) {
    const JsonList pays = jl(jv(activity, "paymentsList"));
    QString line = QStringLiteral("%1 dispensations · %2 lab results · %3 payments")
                       .arg(jl(jv(activity, "dispensationsList")).size())
                       .arg(jl(jv(activity, "labResultsList")).size())
                       .arg(pays.size());
    // The sum appears only when there is a payment: amounts of 5000 and 2500 add a bracket with
    // 7500, formatted by jfmt(), while an empty list adds nothing.
    if (!pays.isEmpty()) {
        double sum = 0;
        for (const Json& p : pays)
            sum += amountOf(jv(p, "amount"));
        line += QStringLiteral(" (UGX ") + jfmt(sum) + QLatin1Char(')');
    }
    return line + QStringLiteral(" by you today");
}

} // namespace dash
