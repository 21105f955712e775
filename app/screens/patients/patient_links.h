#pragma once

#include "json.h"
#include "kit/common.h"

#include <QString>

#include <QCoro/QCoroTask>

class DesktopApi;
class QWidget;

// Views of other features that the patient screens open. Each finishes when its view closes.
namespace patient_links {

// The visit workspace for one visit, on a page of its own above the patients screen.
QCoro::Task<> openVisit(QWidget* from, DesktopApi& api, QString visitId, QString role);

} // namespace patient_links
