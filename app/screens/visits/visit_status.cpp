/*
 * Keeps the visit status flow in fixed tables and answers lookups against them: which statuses can
 * follow one, and with which colours and hint it is shown. Each table is a function-local static,
 * built on its first use and then shared by reference, so callers must not expect it to change at
 * run time. A status missing from a table does not fail: it gets CLOSED's colours, an empty hint
 * and no moves.
 */
#include "screens/visits/visit_status.h"

#include "kit/words.h"

#include <QMap>

namespace visit_status {

const QStringList& words() {
    static const QStringList w{"REGISTERED", "WAITING_NURSE", "IN_TRIAGE",       "WAITING_DOCTOR",
                               "IN_CONSULT", "LAB_REQUESTED", "WAITING_BILLING", "CLOSED"};
    return w;
}

const QStringList& stages() {
    static const QStringList s{"REGISTERED", "WAITING_NURSE",   "IN_TRIAGE", "WAITING_DOCTOR",
                               "IN_CONSULT", "WAITING_BILLING", "CLOSED"};
    return s;
}

QStringList movesFrom(const QString& status) {
    // LAB_REQUESTED can return to WAITING_DOCTOR, which makes a loop through the consultation; the
    // other moves lead forward.
    static const QMap<QString, QStringList> map{
        {"REGISTERED", {"WAITING_NURSE"}},
        {"WAITING_NURSE", {"IN_TRIAGE"}},
        {"IN_TRIAGE", {"WAITING_DOCTOR"}},
        {"WAITING_DOCTOR", {"IN_CONSULT"}},
        {"IN_CONSULT", {"LAB_REQUESTED", "WAITING_BILLING", "CLOSED"}},
        {"LAB_REQUESTED", {"WAITING_DOCTOR", "WAITING_BILLING"}},
        {"WAITING_BILLING", {"CLOSED"}},
    };
    // CLOSED has no entry, so value() gives an empty list for it and the flow ends there.
    return map.value(status);
}

QStringList choicesFrom(const QString& status) {
    QStringList out;
    if (words().contains(status))
        out << status;
    return out + movesFrom(status);
}

namespace {
struct Look {
    QColor bg, fg;
    QString hint, hintColor;
};
const QMap<QString, Look>& looks() {
    static const QMap<QString, Look> m{
        {"REGISTERED",
         {QColor(0xDB, 0xEA, 0xFE), QColor(0x1E, 0x40, 0xAF), "→ Awaiting Triage", "#A16207"}},
        {"WAITING_NURSE",
         {QColor(0xFE, 0xF9, 0xC3), QColor(0x85, 0x4D, 0x0E), "→ Nurse to triage", "#C2410C"}},
        {"IN_TRIAGE",
         {QColor(0xFF, 0xED, 0xD5), QColor(0x9A, 0x34, 0x12), "→ Triage in progress", "#C2410C"}},
        {"WAITING_DOCTOR",
         {QColor(0xF3, 0xE8, 0xFF), QColor(0x6B, 0x21, 0xA8), "→ Doctor to consult", "#7E22CE"}},
        {"IN_CONSULT",
         {QColor(0xE0, 0xE7, 0xFF), QColor(0x37, 0x30, 0xA3), "→ Doctor seeing patient",
          "#4338CA"}},
        {"LAB_REQUESTED",
         {QColor(0xCF, 0xFA, 0xFE), QColor(0x15, 0x5E, 0x75), "→ Awaiting lab results", "#0E7490"}},
        {"WAITING_BILLING",
         {QColor(0xDC, 0xFC, 0xE7), QColor(0x16, 0x65, 0x34), "→ Cashier to collect payment",
          "#15803D"}},
        {"CLOSED", {QColor(0xF3, 0xF4, 0xF6), QColor(0x1F, 0x29, 0x37), "", ""}},
    };
    return m;
}
} // namespace

Theme::BadgeColors colors(const QString& status) {
    // The CLOSED entry is the fallback for unknown words and must stay in the table; without it
    // they would get a default Look with invalid colours.
    const Look l = looks().value(status, looks().value("CLOSED"));
    return {l.bg, l.fg};
}

QString hint(const QString& status) {
    return looks().value(status).hint;
}

QString hintColor(const QString& status) {
    return looks().value(status).hintColor;
}

QString text(const QString& status) {
    return visitStatusWord(status);
}

bool isLate(const QString& status) {
    // WAITING_DOCTOR is not late yet; the first late status is IN_CONSULT.
    return status == QLatin1String("IN_CONSULT") || status == QLatin1String("LAB_REQUESTED") ||
           status == QLatin1String("WAITING_BILLING") || status == QLatin1String("CLOSED");
}

} // namespace visit_status
