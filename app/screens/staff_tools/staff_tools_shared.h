// What the staff tools' pages share: the text of a value, a reply shown as text, and the rules
// of the walk-in request and the practice workspace, kept as plain functions.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class DesktopApi;
class QLabel;

namespace tools {

// "" for null; a text unchanged; numbers as written; true or false.
QString _t(const Json& value);
// A text unchanged; anything else as JSON indented by two spaces, keys in the reply's order.
QString _pretty(const Json& value);
// The first site's id, "" when the clinic has none; a failed request reaches the caller.
QCoro::Task<QString> _siteId(DesktopApi& api);

// A selectable, read-only box of plain text (a record's or the AI's words are never markup).
QLabel* resultBox(const QString& text, bool monospace = false);

// Why the pages that ask the AI service cannot, when it is not set up: the service's sentence
// (who sets it, and where). None when it is set up, or when the question got no answer (a
// request then fails with its own reason).
QCoro::Task<std::optional<QString>> aiNotSetUp(DesktopApi& api);
// That sentence at the top of such a page.
QWidget* aiNotSetUpBar(const QString& text);

// A badge (or any small view) at the left of its table cell, so columns keep their widths.
QWidget* left(QWidget* view);

// ---- Walk-in self-request ----

// The request kinds a role raises: "pharmacy", "lab", "radiology".
QStringList kindsFor(const QString& role);
// Two whole numbers joined by x, X or *, times the days: "2 x 3" over 5 days gives 30. None
// for any other dosage, and for figures too large to hold (the quantity then stays as it was).
std::optional<qint64> quantityFor(const QString& dosage, qint64 days);
// A typed number of days: ASCII digits only, else 1.
qint64 daysFrom(const QString& typed);
// The first stock row of the item with something on hand: its id, "" when none.
QString batchFor(const JsonList& inventory, const QString& itemId);
// Whether the lines of the kind may be sent with the patient as chosen.
bool requestReady(const QString& kind, const JsonList& lines, bool patientOk);
// A chosen patient, or a new one with both names.
bool patientOk(bool chosen, bool registering, const QString& first, const QString& last);

// ---- Practice ----

struct StepCount {
    int done = 0, required = 0;
};
// Done counts every finished step, required every step that is not optional.
StepCount stepCount(const JsonList& steps);

struct Day {
    bool on = false;
    QString start = QStringLiteral("09:00"), end = QStringLiteral("17:00");
};
// The week (0 Sunday to 6) from a set-up record's availability; the length of an appointment
// from its first entry (30 when unreadable), unchanged when the list is empty.
QMap<int, Day> weekFrom(const Json& setup, int& slotMinutes);
// Where the time picker opens for a stored "H:M": 7:5 gives 07:05; no number gives 9:00.
QTime pickStart(const QString& stored);
// First word, and the rest joined by blanks ("-" for a one-word name).
QPair<QString, QString> splitName(const QString& name);
// "2026-12-01 09:30" read as local time and written in UTC with milliseconds; none when the
// text is no date and time.
std::optional<QString> scheduledFor(const QString& typed);

} // namespace tools
