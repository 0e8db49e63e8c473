#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace ark {

// Copies the catalogue database to a new file `to` as one read transaction sees it, while other
// connections go on writing (VACUUM INTO). Waits at most kBusyTimeoutMs for a writer's lock.
[[nodiscard]] Status SnapshotCatalogue(const std::filesystem::path& database,
                                       const std::filesystem::path& to);

// The container names a catalogue database lists.
[[nodiscard]] Result<std::vector<std::string>> ListedContainers(
    const std::filesystem::path& database);

}  // namespace ark
