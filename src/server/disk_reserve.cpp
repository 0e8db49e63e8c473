/*
 * Measures the free space of a file system and decides whether a write would still leave the
 * reserve untouched.
 */
#include "server/disk_reserve.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/format.h"

namespace ark {

Result<std::uint64_t> freeDiskBytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return fail("cannot read the free disk space of " + folder.string() + ": " +
                    std::strerror(errno));
    }
    return std::uint64_t{info.f_bavail} * info.f_frsize;
}

Status DiskReserve::allows(const std::filesystem::path& folder, std::uint64_t more) const {
    // Without a reserve the disk is not measured, so a failed measurement cannot refuse an upload.
    if (bytes == 0) return {};
    auto free = freeBytes(folder);
    if (!free) return std::unexpected(free.error());
    // Subtracting after the first test avoids unsigned wraparound. With 3 GiB free and 1 GiB
    // reserved, exactly 2 GiB more is allowed.
    if (*free >= bytes && *free - bytes >= more) return {};
    return fail("The server's disk is nearly full: uploads must leave " +
                formatBytes(static_cast<std::int64_t>(bytes)) +
                " free. Ask the server's operator to free disk space, then upload again.");
}

}  // namespace ark
