#pragma once

// Work on each item of a large batch that depends on that item alone (a digest, a document's
// search words) runs on a few threads; a small batch stays on the caller's.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace svc {

// At most four threads, and no more than the machine has.
inline std::size_t helperThreads() {
    return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
}

// Calls fn(i) for every i below n, the calls spread over up to four threads once each thread
// has at least `grain` items. The first exception thrown is rethrown after all have finished.
template <typename F> void parallelFor(std::size_t n, F&& fn, std::size_t grain = 128) {
    const std::size_t threads =
        std::min<std::size_t>(helperThreads(), n / std::max<std::size_t>(grain, 1));
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i)
            fn(i);
        return;
    }
    const std::size_t per = (n + threads - 1) / threads;
    std::vector<std::exception_ptr> errors(threads);
    const auto run = [&](std::size_t t) {
        try {
            for (std::size_t i = t * per; i < std::min(n, (t + 1) * per); ++i)
                fn(i);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(run, t);
    run(0);
    for (auto& th : pool)
        th.join();
    for (auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// Calls fn(i) for every i below n on up to four threads in the background, from the first item
// on, so that a caller going through the items in order waits only for those not done yet. A
// batch of fewer than 256 items is done at once on the caller's thread. The destructor waits
// for the threads; fn must not touch what the caller changes meanwhile.
class Ahead {
public:
    Ahead(std::size_t n, std::function<void(std::size_t)> fn, std::size_t grain = 32)
        : n_(n), grain_(std::max<std::size_t>(grain, 1)), fn_(std::move(fn)),
          done_((n + grain_ - 1) / grain_, 0), errors_(done_.size()) {
        const std::size_t threads = n < 256 ? 0 : helperThreads();
        if (threads == 0) {
            while (runChunk()) {
            }
            return;
        }
        pool_.reserve(threads);
        try {
            for (std::size_t t = 0; t < threads; ++t)
                pool_.emplace_back([this] {
                    while (runChunk()) {
                    }
                });
        } catch (...) {
            stop(); // the threads started are joined before the failure leaves
            throw;
        }
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() { stop(); }

    // Waits until item i is done; rethrows what its chunk threw.
    void wait(std::size_t i) {
        if (i >= n_)
            return;
        const std::size_t c = i / grain_;
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return done_[c] != 0; });
        if (errors_[c])
            std::rethrow_exception(errors_[c]);
    }

private:
    void stop() {
        next_ = done_.size(); // no further chunks are started
        for (auto& th : pool_)
            th.join();
    }

    bool runChunk() {
        const std::size_t c = next_++;
        if (c >= done_.size())
            return false;
        std::exception_ptr error;
        try {
            for (std::size_t i = c * grain_; i < std::min(n_, (c + 1) * grain_); ++i)
                fn_(i);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_);
            done_[c] = 1;
            errors_[c] = error;
        }
        cv_.notify_all();
        return true;
    }

    std::size_t n_, grain_;
    std::function<void(std::size_t)> fn_;
    std::atomic<std::size_t> next_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<char> done_;
    std::vector<std::exception_ptr> errors_;
    std::vector<std::thread> pool_;
};

} // namespace svc
