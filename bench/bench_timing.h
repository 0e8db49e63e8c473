/*
 * Times a callable on the monotonic clock and reduces such times to a median, the upper middle for
 * an even count; needs at least one value.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace ark::bench {

inline double secondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace ark::bench
