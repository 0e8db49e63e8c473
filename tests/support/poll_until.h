#pragma once

// Waiting for what another thread or process brings about, without hanging the test run when
// it never comes: the caller fails with what it waited on (a log, an output) instead.

#include <chrono>
#include <functional>
#include <thread>

namespace ark::testing {

inline constexpr std::chrono::seconds kPollLimit{30};

// Asks done() every millisecond until it holds; false once limit has passed without it.
[[nodiscard]] inline bool pollUntil(const std::function<bool()>& done,
                                    std::chrono::milliseconds limit = kPollLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ark::testing
