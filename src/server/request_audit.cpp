/*
 * Writes audit rows for requests and folds repeated failures. A 200 gets its own row at once. The
 * first failure of an address and status is also written at once and opens a window; later ones
 * are only counted, and one closing row reports them when the window ends, through the next such
 * failure, a sweep or close().
 */
#include "server/request_audit.h"

#include "core/catalogue/account_name.h"

namespace ark {

namespace {
constexpr std::string_view kAction = "HTTPS_REQUEST";
constexpr int kOk = 200;
}  // namespace

RequestAudit::RequestAudit(AuditWriter& writer, Clock clock, std::size_t maxWindows)
    : writer_(writer), clock_(std::move(clock)), maxWindows_(maxWindows) {}

RequestAudit::~RequestAudit() {
    close();
}

void RequestAudit::record(std::string_view actor, int status, std::string_view address) {
    // The name is not part of the key, so an address trying many names still fills one window.
    Key key{std::string(address), status};
    std::string name = auditedName(actor);
    if (status == kOk) return write(key, name, 0);
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (auto open = windows_.find(key); open != windows_.end()) {
        Window& window = open->second;
        if (now - window.opened < kFoldWindow) {
            // The first failure already has its row, so five failures in one window give that row
            // and a second ending in "4 more times".
            ++window.repeats;
            if (window.actor != name) window.actor = kSeveralNames;
            return;
        }
        if (window.repeats > 0) write(key, window.actor, window.repeats);
        windows_.erase(open);
    }
    // When full, ended windows are cleared to make room. If none has ended, the failure is still
    // written but opens no window, so its repeats get rows of their own.
    if (windows_.size() >= maxWindows_) writeEnded(now, false);
    write(key, name, 0);
    if (windows_.size() < maxWindows_)
        windows_.emplace(std::move(key), Window{now, std::move(name)});
}

void RequestAudit::sweep() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    writeEnded(now, false);
}

void RequestAudit::sweepEvery(std::chrono::milliseconds interval) {
    sweeper_ = std::jthread([this, interval](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // Wakes at each interval, and at once when the stop is requested.
        while (!wake_.wait_for(lock, stop, interval, [] { return false; })) {
            if (stop.stop_requested()) return;
            writeEnded(clock_(), false);
        }
    });
}

void RequestAudit::close() {
    // Joined before the mutex is taken, because the sweeper needs that mutex to leave its wait.
    if (sweeper_.joinable()) {
        sweeper_.request_stop();
        sweeper_.join();
    }
    std::lock_guard lock(mutex_);
    writeEnded(clock_(), true);
}

// Callers hold the mutex. With every set, windows still open are ended as well, so no counted
// repeats are lost at close.
void RequestAudit::writeEnded(std::chrono::steady_clock::time_point now, bool every) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (!every && now - it->second.opened < kFoldWindow) {
            ++it;
            continue;
        }
        if (it->second.repeats > 0) write(it->first, it->second.actor, it->second.repeats);
        it = windows_.erase(it);
    }
}

void RequestAudit::write(const Key& key, std::string_view actor, std::size_t repeats) {
    const auto& [address, status] = key;
    std::string details = std::to_string(status) + " from " + address;
    if (repeats > 0)
        details += ", " + std::to_string(repeats) + (repeats == 1 ? " more time" : " more times");
    writer_.record(kAction, details, actor);
}

}  // namespace ark
