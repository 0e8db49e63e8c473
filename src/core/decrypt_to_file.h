#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>

#include "core/error.h"

namespace ark {

// Opens a container into the file target, whole or not at all. The clear bytes go to a new
// temporary file beside target (owner-only, so a secret is never readable by others on its way),
// which takes target's name, replacing a file there, only when every chunk opened and the length
// equals expectedSize: a container cut at a chunk boundary opens without a single bad chunk, but
// short. On failure, a stop request included, the temporary file is removed and target is left
// as it was.
[[nodiscard]] Status DecryptFileToPath(std::span<const std::uint8_t> masterKey,
                                       const std::filesystem::path& container,
                                       const std::filesystem::path& target,
                                       std::int64_t expectedSize, std::stop_token stop = {});

}  // namespace ark
