#pragma once

#include <chrono>
#include <filesystem>

#include "core/error.h"

namespace ark {

// Keeps containers a backup's snapshot lists from being shredded, across processes: an advisory
// lock (flock) on a file beside the catalogue. A backup holds it shared from before its snapshot
// until its last container is copied; a delete holds it alone while it moves a container to its
// shred name. Neither waits past its deadline.
class ShredHold {
  public:
    enum class Kind { Shared, Exclusive };

    [[nodiscard]] static Result<ShredHold> take(const std::filesystem::path& storageDir, Kind kind,
                                                std::chrono::steady_clock::time_point deadline);

    ShredHold(ShredHold&& other) noexcept;
    ShredHold& operator=(ShredHold&&) = delete;
    ~ShredHold();

  private:
    explicit ShredHold(int fd) : fd_(fd) {}
    int fd_;
};

// Its name begins with the catalogue's, so that checks and recovery pass it by as its own.
inline constexpr std::string_view kShredHoldName = "vault_metadata.db.shred-hold";

}  // namespace ark
