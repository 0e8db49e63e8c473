/*
 * Repeats on its own thread: wait one interval, bring the keys up to date, do the owed work, and
 * keep the keys it returns for the next pass.
 */
#include "server/owed_work_passes.h"

#include <utility>

namespace ark {

std::atomic<std::chrono::milliseconds> owedWorkInterval{std::chrono::minutes(1)};

OwedWorkPasses::OwedWorkPasses(DBManager& db, VaultKeys::Snapshot keys,
                               std::chrono::milliseconds interval)
    : db_(db), keys_(std::move(keys)) {
    thread_ = std::jthread([this, interval](const std::stop_token& stop) { run(stop, interval); });
}

void OwedWorkPasses::run(const std::stop_token& stop, std::chrono::milliseconds interval) {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            (void)wake_.wait_for(lock, stop, interval, [] { return false; });
            // Timeout and stop both end the wait, so the stop is checked before a pass begins.
            if (stop.stop_requested()) return;
        }
        keys_ = db_.DoOwedWork(db_.CurrentKeys(std::move(keys_)));
    }
}

}  // namespace ark
