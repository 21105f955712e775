#pragma once

#include "theme.h"

#include <QString>
#include <QStringList>

// The visit status words, their colours and the moves between them.
namespace visit_status {

// The eight words in their natural order.
const QStringList& words();
// The seven stages of the progress strip (LAB_REQUESTED is none).
const QStringList& stages();
// The moves the header offers from a status; none for CLOSED and unknown words.
QStringList movesFrom(const QString& status);
// What a queue card's drop-down offers: the visit's own status (when it is one of the eight)
// first, then its moves.
QStringList choicesFrom(const QString& status);
// Badge and avatar colours; an unknown word gets CLOSED's.
Theme::BadgeColors colors(const QString& status);
// The queue's next-step hint and its colour; empty for CLOSED and unknown words.
QString hint(const QString& status);
QString hintColor(const QString& status);
// The word with every underscore shown as a blank.
QString text(const QString& status);
// A visit that went to the doctor or beyond (no triage then means triage was skipped).
bool isLate(const QString& status);

} // namespace visit_status
