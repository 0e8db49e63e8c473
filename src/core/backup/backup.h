#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/backup/moments.h"
#include "core/error.h"

namespace ark {

struct BackupOutcome {
    std::filesystem::path generation;
    std::size_t containers = 0;
    std::size_t sharedWithPrevious = 0;  // linked to the generation before, not read again
    std::uint64_t bytes = 0;
    int removedUnfinished = 0;
};

struct BackupOptions {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // Called after each container with how many are done of how many.
    std::function<void(std::size_t done, std::size_t total)> progress;
    MomentReached reached;
};

// Makes a new generation in dest (see generations.h) of the vault whose storage folder is
// storageDir, while other processes go on writing there: a snapshot of the catalogue, exactly the
// containers it lists, then the manifest. A container is linked to the previous generation's copy
// when that has it, else copied from the vault. First removes what unfinished runs
// left; refuses while another backup works in dest.
[[nodiscard]] Result<BackupOutcome> TakeBackup(const std::filesystem::path& storageDir,
                                               const std::filesystem::path& dest,
                                               const BackupOptions& options = {});

}  // namespace ark
