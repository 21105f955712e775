#pragma once

#include "json.h"
#include "kit/common.h"
#include "kit/web_kit.h"

#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>
#include <type_traits>

class QWidget;

// The repeated ways a screen waits (docs/screen-kit.md, "Waiting"). Each takes the screen so
// that nothing is written once the screen is gone.

// Runs the action; true when it finished. A failure is dropped: for a load whose failure
// leaves the screen's own empty state to speak.
QCoro::Task<bool> quietly(QWidget* screen, Action action);

// The request's reply, or none after a failure, whose sentence (the one attempt gives) goes
// into error while the screen is mounted.
QCoro::Task<std::optional<Json>> replyOf(QWidget* screen, std::optional<QString>& error,
                                         QCoro::Task<Json> request);

// Waits for the request and puts its reply into `into` (a JsonList keeps the reply's rows())
// while the screen exists; true then. A failure puts its sentence into error while the screen
// is mounted and leaves `into` as it was.
template <class Into>
QCoro::Task<bool> loadInto(QWidget* screen, Into& into, std::optional<QString>& error,
                           QCoro::Task<Json> request) {
    QPointer<QWidget> self(screen);
    std::optional<Json> reply = co_await replyOf(screen, error, std::move(request));
    if (!reply || !self)
        co_return false;
    if constexpr (std::is_same_v<Into, JsonList>)
        into = rows(*reply);
    else
        into = std::move(*reply);
    co_return true;
}

// The request's reply handed to then while the screen exists; a failure goes to failed when
// given (else it is dropped: a search whose list stays as it was).
QCoro::Task<> replyThen(QWidget* screen, QCoro::Task<Json> request, std::function<void(Json)> then,
                        std::function<void()> failed = {});

// pickDateInto (common.h), then `then` once a date was picked and the screen still exists.
QCoro::Task<> pickIntoThen(QWidget* where, TextController& controller, std::function<void()> then,
                           PickDateIntoOptions options = {});

// The patient chosen in the kit's "Search Patient" dialog handed to chosen; nothing on cancel or
// once the screen is gone.
QCoro::Task<> pickPatientThen(WebKit& kit, std::function<void(Json)> chosen);

// A day picked from first to last (the picker opening on initial) handed to chosen; nothing on
// cancel or once where is gone.
QCoro::Task<> pickDayThen(QWidget* where, QDate initial, QDate first, QDate last,
                          std::function<void(QDate)> chosen);
// A day as above, then a time of it (the picker opening on time), handed to chosen as one
// local time to the minute.
QCoro::Task<> pickMomentThen(QWidget* where, QDate initial, QDate first, QDate last, QTime time,
                             std::function<void(QDateTime)> chosen);

// A date picked through the kit's picker (YYYY-MM-DD, opening on initial) handed to chosen;
// nothing on cancel or once the screen is gone.
QCoro::Task<> pickDateThen(WebKit& kit, QString initial, std::function<void(QString)> chosen);

// The kit's dialog with nothing to do on OK: true when the user pressed okLabel.
QCoro::Task<bool> confirmed(WebKit& kit, QString title, DialogBuilder content, QString okLabel,
                            DialogOptions options = {});
