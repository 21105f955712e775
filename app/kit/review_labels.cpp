/*
 * Turns status and entity words into display texts and derives from a status its severity and the
 * actions it allows. Both text functions search their own table through one shared exact,
 * case-sensitive lookup and choose their own fallback. A missing status counts as undecided: it
 * can be decided but not applied.
 */
#include "kit/review_labels.h"

#include <QList>
#include <QPair>

namespace {
// found tells a match from a miss, leaving each caller to pick the text for unknown words.
QString lookup(const QList<QPair<const char*, const char*>>& table, const QString& key,
               bool* found) {
    for (const auto& [word, label] : table) {
        if (key == QLatin1String(word)) {
            *found = true;
            return QString::fromUtf8(label);
        }
    }
    *found = false;
    return {};
}
} // namespace

QString statusLabel(const std::optional<QString>& status) {
    static const QList<QPair<const char*, const char*>> table = {
        {"AWAITING_REVIEW", "Awaiting review"},
        {"READY", "Ready to apply"},
        {"MISSING_DEPENDENCY", "Missing dependency"},
        {"DUPLICATE_SUSPECTED", "Duplicate suspected"},
        {"CONFLICT", "Conflict"},
        {"DEFERRED", "Deferred"},
        {"APPLIED", "Applied"},
        {"REJECTED", "Rejected"},
    };
    bool found = false;
    const QString label = status ? lookup(table, *status, &found) : QString();
    // Missing and unknown statuses both read as awaiting review.
    return found ? label : QStringLiteral("Awaiting review");
}

QString entityLabel(const std::optional<QString>& entity) {
    static const QList<QPair<const char*, const char*>> table = {
        {"patients", "Patient"},
        {"visits", "Visit"},
        {"appointments", "Appointment"},
        {"doctor_notes", "Clinical note"},
        {"prescription_items", "Prescription"},
        {"lab_orders", "Lab request"},
        {"lab_results", "Lab result"},
        {"invoices", "Invoice"},
        {"payments", "Payment"},
        {"stock_movements", "Stock movement"},
        {"care_releases", "Care released before payment"},
    };
    if (!entity)
        return QStringLiteral("Record");
    bool found = false;
    const QString label = lookup(table, *entity, &found);
    // An unknown entity shows its own word, so "wards" stays "wards"; only a missing one becomes
    // "Record".
    return found ? label : *entity;
}

// A missing or unknown status gets 2, like CONFLICT and DUPLICATE_SUSPECTED, so a new status shows
// red until it is listed here.
int statusSeverity(const std::optional<QString>& status) {
    if (!status)
        return 2;
    if (*status == QLatin1String("APPLIED") || *status == QLatin1String("READY"))
        return 0;
    if (*status == QLatin1String("REJECTED") || *status == QLatin1String("DEFERRED") ||
        *status == QLatin1String("AWAITING_REVIEW") ||
        *status == QLatin1String("MISSING_DEPENDENCY"))
        return 1;
    return 2;
}

// APPLIED and REJECTED are final. Unknown words remain decidable.
bool canDecideStatus(const std::optional<QString>& status) {
    return !status || (*status != QLatin1String("APPLIED") && *status != QLatin1String("REJECTED"));
}

bool canApplyStatus(const std::optional<QString>& status) {
    return status && *status == QLatin1String("READY");
}
