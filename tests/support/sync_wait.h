#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>

// Runs a task to its end in a nested event loop and gives its result, rethrowing its failure.
// Gives up after limitMs by ending the suite, so a stuck request cannot hang it.
template <typename T> T syncWait(QCoro::Task<T> task, int limitMs = 20000) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        qFatal("syncWait: the task did not finish within %d ms", limitMs);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}
