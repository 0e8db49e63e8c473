#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/audit/audit_writer.h"

namespace ark {

// The audit rows of HTTPS requests: "HTTPS_REQUEST", "<status> from <address>", the user (or
// "anonymous"; a name typed for a failed login as auditedName() keeps it). Every success is a row
// of its own. A failure opens a window of a minute for its address and status, whatever name it
// typed: the first is written at once, the repeats within the window are only counted and become
// one row ("401 from 1.2.3.4, 57 more times", by the first one's name, or kSeveralNames when the
// names differed) once the window has passed (see sweep) or at close. A flood of failures from
// distinct addresses is written unfolded once the table of windows is full, so the table's memory
// stays bounded.
class RequestAudit {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::minutes kFoldWindow{1};
    static constexpr std::size_t kMaxWindows = 4096;
    static constexpr std::string_view kSeveralNames = "(several names)";

    explicit RequestAudit(AuditWriter& writer, Clock clock = std::chrono::steady_clock::now,
                          std::size_t maxWindows = kMaxWindows);
    // Writes what is still counted.
    ~RequestAudit();
    RequestAudit(const RequestAudit&) = delete;
    RequestAudit& operator=(const RequestAudit&) = delete;

    void record(std::string_view actor, int status, std::string_view address);
    // Writes the counts of the windows that have passed and forgets those windows.
    void sweep();
    // Sweeps every interval on a thread of its own until close.
    void sweepEvery(std::chrono::milliseconds interval);
    // Ends the sweeping and writes every count still held, whether its window has passed or not.
    void close();

  private:
    using Key = std::pair<std::string, int>;  // address, status
    struct Window {
        std::chrono::steady_clock::time_point opened;
        std::string actor;
        std::size_t repeats = 0;
    };

    void write(const Key& key, std::string_view actor, std::size_t repeats);
    // Callers hold mutex_. Writes the counts of windows that ended before now; all when every.
    void writeEnded(std::chrono::steady_clock::time_point now, bool every);

    AuditWriter& writer_;
    Clock clock_;
    std::size_t maxWindows_;
    std::mutex mutex_;
    std::map<Key, Window> windows_;
    std::condition_variable_any wake_;
    std::jthread sweeper_;
};

}  // namespace ark
