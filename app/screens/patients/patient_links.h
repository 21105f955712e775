#pragma once

#include "json.h"
#include "kit/common.h"

#include <QString>

#include <QCoro/QCoroTask>

class DesktopApi;
class QWidget;
class WebKit;

// Views of other features that the patient screens open. Each finishes when its view closes.
namespace patient_links {

// The visit workspace for one visit, on a page of its own above the patients screen.
QCoro::Task<> openVisit(QWidget* from, DesktopApi& api, QString visitId, QString role);

// The profile's "Pay from Group Account" for one invoice from the accounts the profile loaded;
// true once a payment was posted.
QCoro::Task<bool> payFromGroupAccounts(WebKit& host, Json invoice, JsonList accounts);

} // namespace patient_links
