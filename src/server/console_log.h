#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ark {

// The server mode's log: a text that grows by whole appends from any thread and tells its
// listeners about each one after the text is in place.
class ConsoleLog {
  public:
    using Listener = std::function<void(std::string_view appended)>;

    void append(std::string_view text);
    [[nodiscard]] std::string text() const;
    // Listeners run on the appending thread, one append at a time and in the order of the text.
    // They may read text() but must not append.
    void subscribe(Listener listener);

  private:
    std::mutex appendOrder_;  // held across an append and its notifications
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<std::shared_ptr<Listener>> listeners_;
};

// The current console log; null until the console is first shown.
[[nodiscard]] std::shared_ptr<ConsoleLog> ostrelLogData();
// Replaces the console log by a new, empty one and returns it.
std::shared_ptr<ConsoleLog> resetOstrelLog();

// Both do nothing while there is no console log.
void logMsg(std::string_view msg);       // msg + "\n"
void logWithTime(std::string_view msg);  // "[HH:MM:SS] " + msg + "\n", local time

}  // namespace ark
