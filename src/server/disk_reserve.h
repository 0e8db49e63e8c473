#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.h"

namespace ark {

// Free space that uploads leave on the file system of the storage folder, so that audit rows
// and catalogue writes still find room when users upload more than fits.
inline constexpr std::uint64_t kDefaultDiskReserve = std::uint64_t{1} << 30;

// The bytes a process without privileges may still write on the file system holding folder.
[[nodiscard]] Result<std::uint64_t> freeDiskBytes(const std::filesystem::path& folder);

struct DiskReserve {
    std::uint64_t bytes = kDefaultDiskReserve;  // 0: uploads may fill the disk
    std::function<Result<std::uint64_t>(const std::filesystem::path& folder)> freeBytes =
        freeDiskBytes;

    // Fails, with the text the uploader is shown, when writing more bytes into folder would
    // leave less than the reserve free.
    [[nodiscard]] Status allows(const std::filesystem::path& folder, std::uint64_t more) const;
};

}  // namespace ark
