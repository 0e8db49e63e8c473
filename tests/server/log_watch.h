#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    std::string waitFor(std::string_view text) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return log_->text().find(text) != std::string::npos; });
        return log_->text();
    }

  private:
    std::shared_ptr<ConsoleLog> log_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace ark
