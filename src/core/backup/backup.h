#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "core/backup/moments.h"
#include "core/error.h"

namespace ark {

struct BackupOutcome {
    std::filesystem::path generation;
    std::size_t containers = 0;
    std::size_t sharedWithPrevious = 0;  // linked to the generation before, not read again
    std::uint64_t bytes = 0;
    int removedUnfinished = 0;
    // Why the vault's note of its last backup (last_backup.h) could not be written, if it could
    // not; the generation is whole all the same.
    std::string unnoted;
};

struct BackupOptions {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // Called after each container with how many are done of how many.
    std::function<void(std::size_t done, std::size_t total)> progress;
    MomentReached reached;
    // Checked before each container; a stopped run fails and leaves no generation.
    std::stop_token stop;
};

// Makes a new generation in dest (see generations.h) of the vault whose storage folder is
// storageDir, while other processes go on writing there: a snapshot of the catalogue, exactly the
// containers it lists, then the manifest. A container is linked to the previous generation's copy
// when that has it, else copied from the vault. First removes what unfinished runs
// left; refuses while another backup works in dest. A run that fails removes its generation;
// one that is killed leaves it for the next run to remove. A whole generation's time is then
// noted in the vault's catalogue.
[[nodiscard]] Result<BackupOutcome> TakeBackup(const std::filesystem::path& storageDir,
                                               const std::filesystem::path& dest,
                                               const BackupOptions& options = {});

}  // namespace ark
