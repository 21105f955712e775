/*
 * Holds the workflow builder's rules, free of widgets and requests. The screen passes in a
 * workflow as the server sent it and gets back labels, ordered stages, derived keys and a summary
 * line. The label functions read fixed tables, and the summary builds on those labels and on the
 * sorted stages, so its stage count follows the same filter as the stage cards. Apart from the
 * tables, which are built on first use and then stay constant, no state is kept between calls.
 */
#include "screens/operations/workflow_rules.h"

#include "kit/web_kit.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace workflow {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The list's groups and the type choices of the create dialog follow this order, and a new
// type needs an entry here to get its group.
const QList<QPair<QString, QString>>& entityTypes() {
    static const QList<QPair<QString, QString>> t = {
        {QStringLiteral("VISIT"), QStringLiteral("Clinical Visit")},
        {QStringLiteral("APPOINTMENT"), QStringLiteral("Appointment")},
        {QStringLiteral("ADMISSION"), QStringLiteral("Inpatient Admission")},
        {QStringLiteral("IMAGING_REQUEST"), QStringLiteral("Imaging Request")},
        {QStringLiteral("REFUND"), QStringLiteral("Refund")},
        {QStringLiteral("EXPENDITURE"), QStringLiteral("Expenditure")}};
    return t;
}

const QList<QPair<QString, QString>>& scopes() {
    static const QList<QPair<QString, QString>> s = {
        {QStringLiteral("ORG"), QStringLiteral("Organisation-wide")},
        {QStringLiteral("SITE"), QStringLiteral("Site-specific")},
        {QStringLiteral("DEPARTMENT"), QStringLiteral("Department-specific")}};
    return s;
}

static QString fromTable(const QList<QPair<QString, QString>>& table, const QString& code) {
    for (const auto& [k, v] : table)
        if (k == code)
            return v;
    return code;
}

QString entityTypeLabel(const QString& code) {
    return fromTable(entityTypes(), code);
}
QString scopeLabel(const QString& code) {
    return fromTable(scopes(), code);
}

const QStringList& pickerRoles() {
    static const QStringList r = {"MEDICAL_DIRECTOR",
                                  "DOCTOR",
                                  "DENTIST",
                                  "CONSULTANT",
                                  "THERAPIST",
                                  "ANAESTHESIOLOGIST",
                                  "NURSE",
                                  "MIDWIFE",
                                  "LAB_TECHNICIAN",
                                  "RADIOLOGIST",
                                  "IMAGING",
                                  "PHARMACIST",
                                  "PHARMACY_ADMIN",
                                  "THEATRE_ASSISTANT",
                                  "PLASTICS_ASSISTANT",
                                  "CASHIER",
                                  "CASHIER_EXTRA",
                                  "ACCOUNTANT",
                                  "RECEPTION",
                                  "RECORDS_OFFICER",
                                  "KITCHEN_STAFF",
                                  "SECURITY",
                                  "GUEST",
                                  "SITE_ADMIN",
                                  "ORG_ADMIN",
                                  "INSTITUTIONAL_OWNER",
                                  "PLATFORM_SUPER_ADMIN"};
    return r;
}

QString roleLabel(const QString& code) {
    QStringList parts = code.toLower().split(QLatin1Char('_'));
    // An empty part, as between the underscores of "A__B", has no first letter to raise, and
    // indexing it would be out of range.
    for (QString& p : parts)
        if (!p.isEmpty())
            p[0] = p[0].toUpper();
    return parts.join(QLatin1Char(' '));
}

QString roleLabels(const QStringList& codes) {
    QStringList out;
    for (const QString& c : codes)
        out << roleLabel(c);
    return out.join(QStringLiteral(", "));
}

JsonList sortedStages(const Json& wf) {
    JsonList stages;
    for (const Json& s : jl(jv(wf, "stages")))
        if (s.is_object())
            stages << s;
    // A stable sort keeps stages of equal order as the server listed them, so their cards don't
    // swap places between redraws.
    std::stable_sort(stages.begin(), stages.end(), [](const Json& a, const Json& b) {
        return jn(jv(a, "sort_order")) < jn(jv(b, "sort_order"));
    });
    return stages;
}

QString stageName(const JsonList& stages, const QString& id) {
    for (const Json& s : stages)
        if (jsonText(jv(s, "id")) == id)
            return js(s, "stage_name");
    return QStringLiteral("?");
}

long long nextSortOrder(const JsonList& stages) {
    // Starting at 0 passes over negative orders: -5 alone gives 1. Fractions are cut, so 1 and 2.9
    // give 3.
    long long top = 0;
    for (const Json& s : stages)
        top = std::max(top, static_cast<long long>(std::trunc(jn(jv(s, "sort_order")))));
    return top + 1;
}

long long sortOrderToSend(const QString& typed) {
    bool ok = false;
    // Blank text, "2.5" and numbers too large for long long fail to parse and go as 0, while "-3"
    // goes as -3.
    const long long n = typed.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

QString stageKey(const QString& typed) {
    // Trimming comes first so that blanks at the ends don't turn into underscores: " Doctor
    // Review " gives "doctor_review".
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return typed.trimmed().toLower().replace(blanks, QStringLiteral("_"));
}

QString summary(const Json& wf) {
    const qsizetype stages = sortedStages(wf).size();
    qsizetype transitions = 0;
    // Entries that are no objects are skipped, as in the editor's transition list, so the count
    // matches the rows shown there.
    for (const Json& t : jl(jv(wf, "transitions")))
        if (t.is_object())
            ++transitions;
    const auto counted = [](qsizetype n, const char* word) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) +
               (n == 1 ? QString() : QStringLiteral("s"));
    };
    return QStringList{entityTypeLabel(js(wf, "entity_type")), scopeLabel(js(wf, "scope")),
                       counted(stages, "stage"), counted(transitions, "transition")}
        .join(QStringLiteral(" · "));
}

QStringList roleCodes(const Json& value) {
    QStringList out;
    // The stage and transition dialogs send null when no role is chosen, and null comes out here
    // as an empty list.
    if (value.is_array())
        for (const Json& r : value)
            out << (r.is_string() ? QString::fromStdString(r.get<std::string>()) : jsonText(r));
    return out;
}

} // namespace workflow
