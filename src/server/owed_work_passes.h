#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/catalogue/database.h"

namespace ark {

// How often the server mode does the key work the vault owes; one minute unless a test sets less.
extern std::atomic<std::chrono::milliseconds> owedWorkInterval;

// Does the vault's owed key work (key_work) with the server's keys, once per interval on a thread
// of its own, as the server's other sessions open their keys anew for newer generations. Stopping
// never waits for the interval, only for a pass in progress.
class OwedWorkPasses {
  public:
    OwedWorkPasses(DBManager& db, VaultKeys::Snapshot keys, std::chrono::milliseconds interval);
    OwedWorkPasses(const OwedWorkPasses&) = delete;
    OwedWorkPasses& operator=(const OwedWorkPasses&) = delete;

  private:
    void run(const std::stop_token& stop, std::chrono::milliseconds interval);

    DBManager& db_;
    VaultKeys::Snapshot keys_;  // the pass thread's alone
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace ark
