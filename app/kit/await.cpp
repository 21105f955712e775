/*
 * Wraps the waits of a screen so that its callbacks run only while the widget they belong to still
 * exists. Each function that calls back takes a QPointer before its first co_await and looks at it
 * afterwards. quietly and replyOf leave the handling of failures to attempt, replyThen catches
 * them itself, and the pick functions pass on a choice and stay silent on cancel.
 */
#include "kit/await.h"

#include <QPointer>
#include <QWidget>

#include <memory>

// With nullptr as the error handler attempt has nobody to tell, so a failure only shows as false.
QCoro::Task<bool> quietly(QWidget* screen, Action action) {
    co_return co_await attempt(screen, std::move(action), nullptr);
}

QCoro::Task<std::optional<Json>> replyOf(QWidget* screen, std::optional<QString>& error,
                                         QCoro::Task<Json> request) {
    QPointer<QWidget> self(screen);
    auto reply = std::make_shared<Json>();
    auto pending = std::make_shared<QCoro::Task<Json>>(std::move(request));
    // A Task can only be moved; holding it through a shared_ptr keeps this lambda copyable. reply
    // is shared too, so the result can be read here after the lambda is done.
    Action wait = [reply, pending]() -> QCoro::Task<> { *reply = co_await std::move(*pending); };
    // attempt calls this only while the screen is mounted, so error still exists.
    std::function<void(QString)> onError = [&error](QString text) { error = std::move(text); };
    const bool ok = co_await attempt(screen, std::move(wait), std::move(onError));
    if (!ok || !self)
        co_return std::nullopt;
    co_return std::move(*reply);
}

QCoro::Task<bool> confirmed(WebKit& kit, QString title, DialogBuilder content, QString okLabel,
                            DialogOptions options) {
    Action nothing = []() -> QCoro::Task<> { co_return; };
    co_return co_await kit.dialog(std::move(title), std::move(content), std::move(okLabel),
                                  std::move(nothing), std::move(options));
}

QCoro::Task<> pickDateThen(WebKit& kit, QString initial, std::function<void(QString)> chosen) {
    QPointer<QWidget> self(kit.kitWidget());
    const auto day = co_await kit.pickDate(initial);
    if (self && day)
        chosen(*day);
}

QCoro::Task<> replyThen(QWidget* screen, QCoro::Task<Json> request, std::function<void(Json)> then,
                        std::function<void()> failed) {
    QPointer<QWidget> self(screen);
    Json reply;
    bool ok = true;
    try {
        reply = co_await std::move(request);
    } catch (...) {
        ok = false;
    }
    // The callbacks run after the try block, so an exception thrown by then is not mistaken for a
    // failed request and does not call failed.
    if (!self)
        co_return;
    if (ok)
        then(std::move(reply));
    else if (failed)
        failed();
}

QCoro::Task<> pickDayThen(QWidget* where, QDate initial, QDate first, QDate last,
                          std::function<void(QDate)> chosen) {
    QPointer<QWidget> self(where);
    const auto day = co_await Pickers::date(where, initial, first, last);
    if (self && day)
        chosen(*day);
}

QCoro::Task<> pickMomentThen(QWidget* where, QDate initial, QDate first, QDate last, QTime time,
                             std::function<void(QDateTime)> chosen) {
    QPointer<QWidget> self(where);
    const auto day = co_await Pickers::date(where, initial, first, last);
    // The time picker needs where as its parent, so it is checked between the two dialogs as well.
    if (!day || !self)
        co_return;
    const auto at = co_await Pickers::time(where, time);
    if (at && self)
        chosen(QDateTime(*day, QTime(at->hour(), at->minute())));
}

QCoro::Task<> pickIntoThen(QWidget* where, TextController& controller, std::function<void()> then,
                           PickDateIntoOptions options) {
    QPointer<QWidget> self(where);
    // pickDateInto looks after the controller; self covers the widget that then works on.
    if (co_await pickDateInto(where, controller, options) && self)
        then();
}

QCoro::Task<> pickPatientThen(WebKit& kit, std::function<void(Json)> chosen) {
    QPointer<QWidget> self(kit.kitWidget());
    auto patient = co_await kit.pickPatient();
    if (self && patient)
        chosen(std::move(*patient));
}
