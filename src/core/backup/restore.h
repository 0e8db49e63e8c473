#pragma once

#include <filesystem>

#include "core/error.h"

namespace ark {

// Lays generation out as a vault in dir, which must be absent or an empty folder: the manifest is
// checked, then secure_storage/ is copied (never linked, since shreds overwrite containers in
// place) with the vault's own modes, flushed, and the copy checked against the manifest again.
// On any failure dir is left as empty as it was found; the message names every file at fault.
[[nodiscard]] Status RestoreGeneration(const std::filesystem::path& generation,
                                       const std::filesystem::path& dir);

}  // namespace ark
