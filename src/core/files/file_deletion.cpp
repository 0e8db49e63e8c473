#include "core/files/file_deletion.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/catalogue/shred_hold.h"
#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/container/reader_lock.h"
#include "core/container/unique_file.h"

namespace ark {

namespace {

constexpr std::string_view kShredPrefix = "shred_";
// How long a shred waits for the backups that copy its container.
constexpr auto kBackupWait = std::chrono::minutes(30);

// The shreds running on their own threads, which process exit waits for.
class RunningShreds {
  public:
    // Shreds what placed returns, the container under its shred name (or nothing to shred).
    void start(std::function<std::filesystem::path()> placed) {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        try {
            std::thread([this, placed] {
                shred(placed());
                ended();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the caller waits for the shred instead.
            shred(placed());
            ended();
        }
    }

    bool waitUntilNone(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
    }

  private:
    // Nobody is left to tell of a failure; a leftover shred name is finished at the next start.
    static void shred(const std::filesystem::path& path) {
        if (!path.empty()) (void)SecureDeleteFile(path);
    }
    void ended() {
        std::lock_guard lock(mutex_);
        --running_;
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
};

// Never destroyed: a shred may still run when main returns.
RunningShreds& runningShreds() {
    static auto* shreds = new RunningShreds;
    return *shreds;
}

// Moves the container out of the way under a fresh shred name, so that a shred cut short by the
// end of the process is finished at the next start and nothing else ever takes that name.
// Should that fail, the container is shredded where it is.
std::filesystem::path shredNameFor(const std::filesystem::path& container) {
    auto reserved = CreateUniqueFile(container.parent_path(), kShredPrefix, "");
    if (!reserved) return container;
    std::error_code error;
    std::filesystem::rename(container, *reserved, error);
    if (!error) return *reserved;
    std::filesystem::remove(*reserved, error);
    return container;
}

}  // namespace

bool ShredContainer(const std::filesystem::path& storageDir, std::string_view storedName) {
    // A name for nothing inside the storage folder leaves nothing to shred.
    auto container = ContainerPath(storageDir, storedName);
    if (!container) return true;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*container, error))) return true;
    if (auto hold = ShredHold::take(storageDir, ShredHold::Kind::Exclusive,
                                    std::chrono::steady_clock::now())) {
        runningShreds().start([placed = shredNameFor(*container)] { return placed; });
        return true;
    }
    // A backup is copying the vault: the move waits for it on the shred's thread. One that
    // outlasts the wait leaves the container where it is, kept as unlisted at the next start.
    runningShreds().start([storageDir, path = *container] {
        auto hold = ShredHold::take(storageDir, ShredHold::Kind::Exclusive,
                                    std::chrono::steady_clock::now() + kBackupWait);
        return hold ? shredNameFor(path) : std::filesystem::path();
    });
    return false;
}

bool ShredReplacedContainer(const std::filesystem::path& storageDir, std::string_view storedName) {
    auto container = ContainerPath(storageDir, storedName);
    if (!container) return true;
    const container_io::FileDescriptor held = container_io::openFile(*container, O_RDONLY);
    if (!held.valid()) return errno == ENOENT;
    if (!LockForShredding(held.get())) return false;
    auto hold =
        ShredHold::take(storageDir, ShredHold::Kind::Exclusive, std::chrono::steady_clock::now());
    if (!hold) return false;
    // Moved while the lock is held: a reader that opened the old name finds it gone.
    runningShreds().start([placed = shredNameFor(*container)] { return placed; });
    return true;
}

Status DeleteStoredFile(DBManager& db, std::int64_t id) {
    auto storedName = db.DeleteFileRecord(id);
    if (!storedName) return std::unexpected(storedName.error());
    if (storedName->has_value()) (void)ShredContainer(db.StorageDir(), **storedName);
    return {};
}

bool WaitForShreds(std::chrono::steady_clock::time_point deadline) {
    return runningShreds().waitUntilNone(deadline);
}

bool isShredName(std::string_view name) {
    if (!name.starts_with(kShredPrefix)) return false;
    const auto number = name.substr(kShredPrefix.size());
    return !number.empty() &&
           std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace ark
