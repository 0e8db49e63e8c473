#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup/moments.h"
#include "core/error.h"

namespace ark {

// A backup folder holds one folder per generation, named by the UTC second it was begun
// ("2026-12-18T13-05-09Z", "-2" and on when that name is taken).

[[nodiscard]] std::string GenerationName(std::chrono::system_clock::time_point when);
[[nodiscard]] bool isGenerationName(std::string_view name);
// The name of a generation begun now in dest: after every one of the same second there.
[[nodiscard]] Result<std::string> NextGenerationName(const std::filesystem::path& dest,
                                                     std::chrono::system_clock::time_point now);

// The generations of dest that have their manifest, oldest first.
[[nodiscard]] Result<std::vector<std::filesystem::path>> CompleteGenerations(
    const std::filesystem::path& dest);

// Removes what runs that did not end left in dest: generation folders without a manifest.
// Returns how many were removed.
[[nodiscard]] Result<int> RemoveUnfinishedGenerations(const std::filesystem::path& dest);

// Removes the oldest complete generations beyond the keep newest. A container another generation
// links stays: it is only one of the names of the same file. Returns how many were removed.
[[nodiscard]] Result<int> PruneGenerations(const std::filesystem::path& dest, int keep,
                                           const MomentReached& reached = {});

}  // namespace ark
