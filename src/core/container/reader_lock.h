#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace ark {

// A reader holds a shared lock on the container it reads, and a replaced container is moved to
// its shred only under an exclusive lock taken without waiting: so no reader meets a container
// being overwritten, and a re-seal leaves one that is being read for a later try.
inline constexpr std::string_view kContainerReplaced = "container replaced meanwhile";

// Takes the shared lock on fd, opened from path; fails with kContainerReplaced when path no
// longer names that file once the lock is held (it went to the shred meanwhile).
[[nodiscard]] Status LockForReading(int fd, const std::filesystem::path& path);

// Takes the exclusive lock on fd without waiting; false while a reader holds the file.
[[nodiscard]] bool LockForShredding(int fd);

}  // namespace ark
