#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

// The repeated ways a screen waits (docs/screen-kit.md, "Waiting"). Each takes the screen so
// that nothing is written once the screen is gone.

// Runs the action; true when it finished. A failure is dropped: for a load whose failure
// leaves the screen's own empty state to speak.
QCoro::Task<bool> quietly(QWidget* screen, Action action);

// Waits for the request and puts its reply into `into` while the screen exists; true then.
// A failure puts the sentence attempt gives into `error` while the screen is mounted and
// leaves `into` as it was.
QCoro::Task<bool> loadInto(QWidget* screen, Json& into, std::optional<QString>& error,
                           QCoro::Task<Json> request);
// The same, keeping the reply's rows (rows()).
QCoro::Task<bool> loadInto(QWidget* screen, JsonList& into, std::optional<QString>& error,
                           QCoro::Task<Json> request);

// The kit's dialog with nothing to do on OK: true when the user pressed okLabel.
QCoro::Task<bool> confirmed(WebKit& kit, QString title, DialogBuilder content, QString okLabel,
                            DialogOptions options = {});
