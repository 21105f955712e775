// The console's row buttons and header buttons of the marketplace, compliance and network
// documentation sections, and the reason prompt they share.
#pragma once

#include "json.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

struct PlatformContext;
class QWidget;

namespace governance {

// A medicine is suspended when `active` is false or the text "false".
bool suspended(const Json& medicine);
bool recalled(const Json& medicine);
// An image submission waits for a decision while its status, in any case, is PENDING.
bool pendingImage(const Json& submission);
// Whether a typed reason may be confirmed: at least `minimum` characters once trimmed (one at
// the least).
bool reasonOk(const QString& text, int minimum);

// Asks for a reason and sends it from the prompt's confirm button; a refusal keeps the prompt
// open with its text. True when it was sent.
QCoro::Task<bool> askReason(PlatformContext& ctx, QString title, int minimum,
                            std::function<QCoro::Task<>(QString)> send);

QWidget* marketplaceRowActions(PlatformContext& ctx, const Json& row);
QWidget* netDocRowActions(PlatformContext& ctx, const Json& row);
QWidget* complianceRuleActions(PlatformContext& ctx, const Json& row);
QCoro::Task<> processRenewals(PlatformContext& ctx);
QCoro::Task<> disconnectSearchConsole(PlatformContext& ctx);

} // namespace governance
