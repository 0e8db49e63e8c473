#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace ark {

// What a backup's manifest says of each file.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

[[nodiscard]] Result<FileDigest> DigestFile(const std::filesystem::path& path);

// Copies from to a new file to (mode 0600 while written, then mode) and takes the digest of the
// bytes on the way, so they are read once. Starts writing the copy out but does not wait for it:
// the caller flushes a whole backup's files at once. Refuses an existing to.
[[nodiscard]] Result<FileDigest> CopyAndDigest(const std::filesystem::path& from,
                                               const std::filesystem::path& to,
                                               std::filesystem::perms mode);

}  // namespace ark
