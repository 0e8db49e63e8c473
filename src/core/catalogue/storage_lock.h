#pragma once

#include <filesystem>

#include "core/error.h"

namespace ark {

// Every process working in a vault's storage folder holds an advisory lock (flock) on the folder
// for its whole run, shared with the others. A process that gets the lock alone knows that no
// other process is writing there, so whatever it finds half-written was left by one that died.
class StorageLock {
  public:
    // Takes the lock on dir alone when no other process holds it, else shared (after waiting for
    // a process that holds it alone, which it does only for a moment at its start).
    [[nodiscard]] static Result<StorageLock> acquire(const std::filesystem::path& dir);

    StorageLock(StorageLock&& other) noexcept;
    StorageLock& operator=(StorageLock&&) = delete;
    ~StorageLock();

    [[nodiscard]] bool exclusive() const { return exclusive_; }
    // From alone to shared, letting other processes start working in the folder.
    [[nodiscard]] Status share();

  private:
    StorageLock(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}

    int fd_;
    bool exclusive_;
};

}  // namespace ark
