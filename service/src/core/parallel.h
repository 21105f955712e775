#pragma once

// Work on each item of a large batch that depends on that item alone (a digest, a document's
// search words) runs on a few threads; a small batch stays on the caller's.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace svc {

// At most four threads, and no more than the machine has.
inline std::size_t helperThreads() {
    return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
}

namespace detail {

// The helpers' threads, started at the first batch that needs them and kept: a thread started
// per batch made its stack and its allocator's heap again each time (an import's batches
// spent their system time on it).
class Helpers {
public:
    static Helpers& shared() {
        static Helpers helpers;
        return helpers;
    }
    // Runs job on a helper when one is free. A job may wait in the queue, or be dropped when
    // no thread can be had: whoever posts it must not depend on it starting.
    void post(std::function<void()> job) noexcept {
        try {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(job));
            if (queue_.size() > idle_ && threads_.size() < helperThreads())
                threads_.emplace_back([this] { serve(); });
        } catch (...) {
        }
        cv_.notify_one();
    }
    ~Helpers() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& th : threads_)
            th.join();
    }

private:
    void serve() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty())
                return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// A batch's items in chunks, taken in order by the caller and the helpers. Nothing waits for a
// helper to start: a chunk nobody has taken is taken by whoever needs it.
class Chunks {
public:
    Chunks(std::size_t n, std::size_t grain, std::function<void(std::size_t)> fn)
        : n_(n), grain_(std::max<std::size_t>(grain, 1)), fn_(std::move(fn)),
          done_((n + grain_ - 1) / grain_, 0), errors_(done_.size()) {}
    std::size_t count() const { return done_.size(); }
    // Takes the next chunk and does it; false once none is left (or the batch is stopped).
    bool runOne() {
        std::size_t c = 0;
        {
            std::lock_guard lock(m_);
            if (stopped_ || next_ >= done_.size())
                return false;
            c = next_++;
            ++running_;
        }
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
            --running_;
        }
        cv_.notify_all();
        return true;
    }
    // Waits until chunk c is done, doing the chunks before it that nobody has taken.
    void wait(std::size_t c) {
        std::unique_lock lock(m_);
        while (!done_[c]) {
            if (next_ <= c && !stopped_) {
                lock.unlock();
                runOne();
                lock.lock();
                continue;
            }
            cv_.wait(lock);
        }
        if (errors_[c])
            std::rethrow_exception(errors_[c]);
    }
    // No chunk starts from here on; waits for those under way.
    void stop() {
        std::unique_lock lock(m_);
        stopped_ = true;
        cv_.wait(lock, [&] { return running_ == 0; });
    }
    // The first failure of the chunks done, if any.
    void rethrowFirst() {
        std::lock_guard lock(m_);
        for (auto& e : errors_)
            if (e)
                std::rethrow_exception(e);
    }

private:
    std::size_t n_, grain_;
    std::function<void(std::size_t)> fn_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t next_ = 0, running_ = 0;
    bool stopped_ = false;
    std::vector<char> done_;
    std::vector<std::exception_ptr> errors_;
};

// Has up to `helpers` helpers take chunks of the batch.
inline void lend(const std::shared_ptr<Chunks>& chunks, std::size_t helpers) {
    for (std::size_t t = 0; t < helpers; ++t)
        Helpers::shared().post([chunks] {
            while (chunks->runOne()) {
            }
        });
}

} // namespace detail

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
    auto chunks = std::make_shared<detail::Chunks>(n, per, [&fn](std::size_t i) { fn(i); });
    detail::lend(chunks, chunks->count() - 1);
    while (chunks->runOne()) {
    }
    chunks->stop();
    chunks->rethrowFirst();
}

// Calls fn(i) for every i below n on up to four threads in the background, from the first item
// on, so that a caller going through the items in order waits only for those not done yet. A
// batch of fewer than 256 items is done at once on the caller's thread. The destructor waits
// for the chunks under way and starts no other; fn must not touch what the caller changes
// meanwhile.
class Ahead {
public:
    Ahead(std::size_t n, std::function<void(std::size_t)> fn, std::size_t grain = 32)
        : n_(n), grain_(std::max<std::size_t>(grain, 1)),
          chunks_(std::make_shared<detail::Chunks>(n, grain_, std::move(fn))) {
        if (n < 256) {
            while (chunks_->runOne()) {
            }
            return;
        }
        detail::lend(chunks_, helperThreads());
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() { chunks_->stop(); }

    // Waits until item i is done; rethrows what its chunk threw.
    void wait(std::size_t i) {
        if (i >= n_)
            return;
        chunks_->wait(i / grain_);
    }

private:
    std::size_t n_, grain_;
    std::shared_ptr<detail::Chunks> chunks_;
};

} // namespace svc
