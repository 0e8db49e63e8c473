#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "poll_until.h"
#include "server/console_log.h"

namespace ark {

// Waits for the console log to hold a text; the services append from their own threads.
class LogWatch {
  public:
    explicit LogWatch(std::shared_ptr<ConsoleLog> log) : log_(std::move(log)) {
        log_->subscribe([this](std::string_view) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
    }
    // The log once it holds text; the test fails, and the log so far comes back, when it does
    // not in time.
    std::string waitFor(std::string_view text) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, testing::kPollLimit,
                               [&] { return log_->text().find(text) != std::string::npos; })) {
            ADD_FAILURE() << "no \"" << text << "\" in the console log:\n" << log_->text();
        }
        return log_->text();
    }

  private:
    std::shared_ptr<ConsoleLog> log_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace ark
