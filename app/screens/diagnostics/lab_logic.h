// The laboratory's rules without widgets: requested tests, result entries built from the
// catalogue and panels, automatic flags, payment lock, and the printed results document.
#pragma once

#include "json.h"
#include "kit/common.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace lab {

// The requested tests of an order: records as they are, any other value a record {name}.
JsonList tests(const Json& order);
// A test's name: testName, else name, else empty.
QString tn(const Json& test);
// Every result entry of an order's result records, in order (copies).
JsonList resultList(const Json& order);

// The flag of a numeric result against a reference range; none when the range is unreadable.
std::optional<QString> flag(const QString& range, double x);
// A unit or range: trimmed; none when empty or "n/a"/"na" in any case.
std::optional<QString> unitOf(const Json& value);
// Lower case, runs of white space as one blank, trimmed.
QString norm(const QString& text);
// Quick-pick values of a text parameter, from its reference range.
QStringList chips(const QString& range);
// The flag a qualitative choice implies.
QString qualitativeFlag(const QString& choice);

// One result entry per requested test, from the catalogue and the panels, with the values
// of the order's stored results restored.
JsonList buildEntries(const Json& order, const JsonList& labTests, const JsonList& panels);
// A single entry without a result, or a panel with a parameter without one.
bool incomplete(const Json& entry);
// A single entry with a result, or a panel with at least one.
bool hasAnyResult(const Json& entry);

// The next step of a status: [target, label]; none for a status without one.
std::optional<std::pair<QString, QString>> nextStep(const QString& status);
// A walk-in order waiting for results whose invoice is not paid.
bool locked(const Json& order);
// The order alone without a visit; else every completed order of its visit with results.
JsonList visitOrders(const Json& order, const JsonList& orders);

// The results document; every value escaped, notes as text without their markup.
// The printed results: under the given letterhead (markup made by the kit's print templates),
// with the report's date when given and, under each result record, who resulted it and when.
QString resultsHtml(const JsonList& orders, const QString& letterhead = {},
                    const QString& reportDate = {});
// Chosen lines per entry index: parameter indexes of a panel, 0 for a single entry.
using Selection = std::map<int, QSet<int>>;
Selection fullSelection(const JsonList& entries);
int selectedCount(const Selection& selection);
// The order with only the chosen lines, under its first result record.
Json selectedOrder(const Json& order, const Selection& selection);
bool isPanel(const Json& entry);

// A single entry whose result no flag can follow: a text result, or a number without a
// range that reads as one.
bool cannotFlag(const Json& entry);
// What result entry says under such an entry; none for an entry that flags itself.
std::optional<QString> flagNote(const Json& entry);
// The record ordered for a typed test: its name as typed, with the code of the known test
// or panel it names (by name or by code).
Json orderTest(const QString& typed, const JsonList& labTests, const JsonList& panels);
// The known panels and tests as [name, label with the range], by name, each name once.
QList<QPair<QString, QString>> orderChoices(const JsonList& labTests, const JsonList& panels);
// Of the typed tests, those whose results cannot be flagged.
QStringList unflaggable(const QStringList& typed, const JsonList& labTests, const JsonList& panels);
// The tests of a comma-separated text: trimmed, empty pieces left out, in order.
QStringList typedTests(const QString& text);

} // namespace lab
