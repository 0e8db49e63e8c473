/*
 * Makes private folders, copies or links files, and flushes them to disk, reporting each failed
 * system call with its path. Descriptors close themselves on every return path. A failed copy
 * leaves its partial target behind, so the caller has to clear it away.
 */
#include "core/backup/durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/container/container_io.h"

namespace ark {

namespace fs = std::filesystem;
using namespace container_io;

Status MakePrivateFolder(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return fail("make " + dir.string() + ": " + error.message());
    // Set apart from the creation so that a folder that was already there gets the mode too;
    // parents created on the way keep their default one.
    if (::chmod(dir.c_str(), 0700) != 0) return systemError("chmod", dir, errno);
    return {};
}

Status SyncPath(const fs::path& path) {
    FileDescriptor file = openFile(path, O_RDONLY);
    if (!file.valid()) return systemError("open", path, errno);
    if (::fsync(file.get()) != 0) return systemError("fsync", path, errno);
    return {};
}

Status SyncFileSystem(const fs::path& path) {
    FileDescriptor file = openFile(path, O_RDONLY);
    if (!file.valid()) return systemError("open", path, errno);
    if (::syncfs(file.get()) != 0) return systemError("syncfs", path, errno);
    return {};
}

Status CopyFileDurably(const fs::path& from, const fs::path& to, fs::perms mode) {
    FileDescriptor in = openFile(from, O_RDONLY);
    if (!in.valid()) return systemError("open", from, errno);
    FileDescriptor out = openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out.valid()) return systemError("create", to, errno);
    std::vector<std::uint8_t> block(1 << 20);
    for (;;) {
        auto read = readFull(in.get(), block, from);
        if (!read) return std::unexpected(read.error());
        if (*read == 0) break;
        if (auto written = writeAll(out.get(), std::span(block).first(*read), to); !written) {
            return written;
        }
        // A short block means the end of the file. A file of exactly 2 MiB fills two blocks and
        // ends at the empty read above instead.
        if (*read < block.size()) break;
    }
    // The mode may forbid writing, so it is set once the data is in, and before the fsync so that
    // the flush covers it.
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) return systemError("chmod", to, errno);
    if (::fsync(out.get()) != 0) return systemError("fsync", to, errno);
    return {};
}

Status LinkOrCopy(const fs::path& from, const fs::path& to, fs::perms mode) {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    // Just these two errors fall back to a copy; others, such as an existing target, are returned.
    if (errno != EPERM && errno != EMLINK) return systemError("link", to, errno);
    return CopyFileDurably(from, to, mode);
}

}  // namespace ark
