#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>

#include "core/error.h"
#include "core/files/replacing_file.h"

namespace ark {

// Opens a container into the file target, whole or not at all (see ReplacingFile). target is
// replaced only when every chunk opened and at least expectedSize bytes came out: a container cut
// at a chunk boundary opens without a single bad chunk, but short. More than expectedSize is
// written whole. On failure, a stop request included, target is left as it was.
[[nodiscard]] Status DecryptFileToPath(std::span<const std::uint8_t> containerKey,
                                       const std::filesystem::path& container,
                                       const std::filesystem::path& target,
                                       std::int64_t expectedSize, std::stop_token stop = {});

// The same into a target already created, for callers that report a target that cannot be
// created before they start the long work.
[[nodiscard]] Status DecryptIntoFile(std::span<const std::uint8_t> containerKey,
                                     const std::filesystem::path& container, ReplacingFile out,
                                     std::int64_t expectedSize, std::stop_token stop = {});

}  // namespace ark
