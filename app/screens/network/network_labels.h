// The label tables of the command centre and the referrals tab, read from the asset file once
// per run.
#pragma once

#include "json.h"

#include <QString>

namespace network {

// The decoded asset (a JSON object); an empty object when it cannot be read or is no object.
const Json& commandLabels();
// The asset's place; tests point it elsewhere before the first read.
QString commandLabelsPath();
void setCommandLabelsPath(const QString& path);
// Forgets what was read (tests).
void resetCommandLabels();

// The entry of the named table under the value's text, else the value's text itself.
QString labelOf(const Json& labels, const char* table, const Json& value);
// The words of a list in the labels (missing: empty).
QStringList wordsOf(const Json& labels, const char* list);

} // namespace network
