// The workflow builder's rules that need no screen: stage order, the next sort order, the
// stage key, labels of entity types, scopes and roles, and the editor's summary line.
#pragma once

#include "kit/common.h"

#include <QPair>
#include <QString>
#include <QStringList>

namespace workflow {

// The entity types a workflow may be for, in the order the list groups them; with labels.
const QList<QPair<QString, QString>>& entityTypes();
const QList<QPair<QString, QString>>& scopes();
// The label of a code of the table; any other code as it is.
QString entityTypeLabel(const QString& code);
QString scopeLabel(const QString& code);
// The roles the picker offers, in its order.
const QStringList& pickerRoles();
// LAB_TECHNICIAN reads "Lab Technician".
QString roleLabel(const QString& code);
QString roleLabels(const QStringList& codes); // joined by ", "

// The map elements of the workflow's stages, by sort order (missing or unreadable: 0).
JsonList sortedStages(const Json& workflow);
// The stage's name, "?" when no stage has the id.
QString stageName(const JsonList& stages, const QString& id);
// One above the largest whole sort order of the stages (none: 1).
long long nextSortOrder(const JsonList& stages);
// What a typed sort order sends: a whole number, else 0.
long long sortOrderToSend(const QString& typed);
// The key a typed text sends: trimmed, lower case, each run of blanks one "_".
QString stageKey(const QString& typed);
// "<type> · <scope> · n stages · m transitions".
QString summary(const Json& workflow);
// The texts of a list of role codes (anything else: none).
QStringList roleCodes(const Json& value);

} // namespace workflow
