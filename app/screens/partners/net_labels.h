// The names and option lists of the consent and service directory tabs, read from the asset
// file once per run and shared by every tab that asks.
#pragma once

#include "json.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace partners {

using NetLabels = std::shared_ptr<const Json>;

// The process-wide labels, read first when none are held yet. A missing file, text that is not
// JSON or JSON that is no object keeps nothing and gives null; the next call reads again.
QCoro::Task<NetLabels> loadNetLabels();
// An empty object, what a tab shows until the labels arrive.
NetLabels emptyNetLabels();
// The asset's place; suites point it elsewhere and forget what was read.
QString netLabelsPath();
void setNetLabelsPath(const QString& path);
void resetNetLabels();

// The name of value in the group (an object; anything else counts as empty), else value's text.
QString _lab(const Json& labels, const QString& group, const Json& value);
// The names of the scope codes joined with ", ", the basic-identity scope left out.
QString _scopes(const Json& labels, const Json& scopes);
// The elements of the array under key, each as its text; a missing key gives none.
QStringList _list(const Json& labels, const QString& key);

} // namespace partners
