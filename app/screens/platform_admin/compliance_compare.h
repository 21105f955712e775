#pragma once

#include "json.h"
#include "kit/web_kit.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

struct PlatformContext;

// The comparison of two wordings of a compliance document: two versions, or a version and the
// wording put to counsel. The service computes the differences; only the latest reply shows.
namespace PlatformMore {

// "version:<id>" for each version, newest first, then "review:<id>" for each review whose
// status is not the word REQUESTED.
Options compareChoices(const JsonList& versions, const JsonList& reviews);
// The preselection: a = the second version (the older), b = the first; empty when missing.
QPair<QString, QString> compareDefaults(const JsonList& versions);
QString compareQuery(const QString& a, const QString& b);
// "The two wordings are identical." or "<m> modified, <a> added, <r> removed, <u> unchanged
// clauses."
QString compareSummaryLine(const Json& reply);
// "Changes touch: ..." or empty when no topics.
QString compareTopicsLine(const Json& reply);
// The clauses shown: all, or those not UNCHANGED.
JsonList shownClauses(const Json& reply, bool changedOnly);
// The card's background by the clause's kind.
QString clauseBackground(const QString& kind);
// "<heading> · <kind>[ · <topics>]".
QString clauseTitle(const Json& clause);

QCoro::Task<> compareDialog(PlatformContext& ctx, QString documentId, JsonList versions);

} // namespace PlatformMore
