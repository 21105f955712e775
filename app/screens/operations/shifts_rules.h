// The pure rules of the shift, handover and shift-summary pages: times and days as the pages
// write them, alert texts, coverage rows and bars, attendance counts, money, and the printed
// handover report and handover sheet (every value escaped).
#pragma once

#include "json.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

namespace shiftrules {

// A value as text: a text as it is, a number as written, true or false; "" for null or absent.
QString txt(const Json& value);

// An instant's local time of day as HH:MM; "--" when it is null or does not read.
QString hm(const Json& value);
// The same, empty when it does not read (my shift's tiles and notes).
QString timeOfDay(const Json& value);
// A local time as HH:MM:SS.
QString hms(const QDateTime& at);
// "Tuesday, 10 Mar 2026": the local day of an instant or a date; empty when it does not read.
QString day(const Json& value);
// The alert's message with its department id replaced by the department's name.
QString alertText(const Json& alert);
// "ON_TIME" reads "ON TIME": only the first underscore becomes a space.
QString statusWord(const QString& status);
// "2 handover notes from the previous shift".
QString bannerText(int notes);

// One coverage row per rule: dept, role, required, active (the last live record of the rule's
// department and role; 0 when none).
QList<Json> coverageRows(const Json& rules, const Json& liveStaff);
struct Bar {
    double fill = 0; // 0 to 1
    bool met = false;
    QColor color;
};
Bar coverageBar(double required, double active);
// The count of a status in the attendance report's rows, rounded; 0 when absent.
qint64 attendanceCount(const QList<Json>& rows, const QString& status);

// Whole shillings with thousands commas, halves away from zero; 0 for what does not read.
QString money(const Json& value);

// The handover's shift label: "Morning (7am-1pm)", or the word as it comes.
QString shiftLabel(const QString& shiftType);
// "10 Mar 2026, 14:05" in local time; empty when the value does not read.
QString dateTime(const Json& value);
// Who handed over or takes over: the joined name, else the id; "—" for none.
QString person(const Json& report, const char* nameKey, const char* idKey);

// The printed clinical shift handover report.
QString handoverHtml(const Json& report);
// The printed reception handover sheet.
struct SheetContext {
    QString siteName, userName, date, shiftLabel, start, end;
    QDateTime now;
};
QString summarySheetHtml(const Json& reply, const SheetContext& context);

} // namespace shiftrules
