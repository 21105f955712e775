#pragma once

// Work on each item of a large batch that depends on that item alone (a digest, a document's
// search words) runs on a few threads; a small batch stays on the caller's.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace svc {

// Calls fn(i) for every i below n, the calls spread over up to four threads once each thread
// has at least `grain` items. The first exception thrown is rethrown after all have finished.
template <typename F> void parallelFor(std::size_t n, F&& fn, std::size_t grain = 128) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>({cores, 4, n / std::max<std::size_t>(grain, 1)});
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

} // namespace svc
