/*
 * Seals a regular file into a new container, shreds files, and switches a file between read-only
 * and writable. Sealing only checks and opens the source here; ContainerWriter does the reading,
 * encrypting and naming. Shredding lifts the read-only mode first, then overwrites, flushes and
 * unlinks.
 */
#include "core/container/container.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/container/container_io.h"
#include "core/container/container_writer.h"
#include "core/crypto/crypto.h"
#include "core/format.h"

namespace ark {

namespace {

using namespace container_io;

constexpr std::size_t kShredBlockSize = 1048576;
constexpr mode_t kWritableMode = 0600;

}  // namespace

Result<SealedContainer> EncryptFileStream(std::span<const std::uint8_t> masterKey,
                                          const std::filesystem::path& srcPath,
                                          const std::filesystem::path& dir, std::stop_token stop) {
    // Non-blocking open: a FIFO or a device must not hold the caller up before it is refused.
    FileDescriptor src = openFile(srcPath, O_RDONLY | O_NONBLOCK);
    if (!src.valid()) return systemError("open", srcPath, errno);
    struct stat info {};
    if (::fstat(src.get(), &info) != 0) return systemError("stat", srcPath, errno);
    // Checked on the open descriptor, so the file tested is the one that gets read.
    if (!S_ISREG(info.st_mode)) return fail(srcPath.string() + ": not a regular file");
    ::fcntl(src.get(), F_SETFL, ::fcntl(src.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // Created only once the source is accepted, so a refused source leaves no file in dir.
    auto writer = ContainerWriter::create(masterKey, dir);
    if (!writer) return std::unexpected(writer.error());

    // The writer's threads read through src, which stays open until this call has returned.
    return writer->finishWithFile(src.get(), srcPath, stop);
}

namespace {

// Straight from the kernel: a shred may outlive the exit's bound, and OpenSSL's clean-up at exit
// would free its random source's locks under it.
void fillFromKernel(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from done until the block is full.
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            std::fputs("fatal: the system's random source failed\n", stderr);
            std::abort();
        }
    }
}

}  // namespace

Status SecureDeleteFile(const std::filesystem::path& path) {
    // A finished container has mode 0400, which would refuse its owner the O_WRONLY open below. If
    // chmod fails, as for a missing path, nothing is overwritten or removed.
    if (auto ok = unprotectFile(path); !ok) return ok;
    FileDescriptor file = openFile(path, O_WRONLY);
    struct stat info {};
    // A file that cannot be opened or measured is removed without overwriting.
    if (file.valid() && ::fstat(file.get(), &info) == 0) {
        std::vector<std::uint8_t> block(kShredBlockSize);
        // Whole blocks reaching past the old end: 2500000 / 1048576 is 2, plus 1 makes 3 blocks.
        // An empty file still gets one.
        const auto blocks = static_cast<std::uint64_t>(info.st_size) / kShredBlockSize + 1;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            // Refilled for each block, so no two blocks repeat the same bytes.
            fillFromKernel(block);
            (void)writeAll(file.get(), block, path);
        }
        ::fsync(file.get());
    }
    file.close();
    if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return {};
}

Status protectFile(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), kProtectedMode) != 0) return systemError("chmod", path, errno);
    return {};
}

Result<std::filesystem::path> ContainerPath(const std::filesystem::path& storageDir,
                                            std::string_view storedName) {
    auto name = lastPathElement(storedName);
    // A name that differs from its own last path element is refused, not shortened to it, so an
    // entry cannot quietly lead to another file.
    if (!name || *name != storedName) {
        return fail("catalogue entry names no container: " + std::string(storedName));
    }
    return storageDir / *name;
}

Status unprotectFile(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), kWritableMode) != 0) return systemError("chmod", path, errno);
    return {};
}

}  // namespace ark
