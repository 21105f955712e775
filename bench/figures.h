#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

inline double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
}

// The value a fraction q of the way through a sorted list (q 0.99: the 99th percentile).
inline double sortedAt(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[std::size_t(q * double(sorted.size() - 1))];
}

inline double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Times of one measurement, in milliseconds.
struct Figures {
    std::vector<double> ms;
    double median() const { return ::median(ms); }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};
