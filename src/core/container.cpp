/*
 * Seals files into chunked AES-GCM containers, opens them again, and overwrites files before
 * removing them. A container starts with a random base nonce, followed for each chunk by a 4-byte
 * big-endian length and the sealed bytes, which end in the tag. EncryptFileStream and
 * DecryptFileStream must agree on this layout and on chunkNonce, since a chunk opens only under
 * the nonce it was sealed with. Finished containers are read-only, which is why SecureDeleteFile
 * lifts the protection before it writes.
 */
#include "core/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto.h"

namespace ark {

namespace {

constexpr std::size_t kLengthSize = 4;
constexpr std::size_t kShredBlockSize = 1048576;
// The owner may read but not write; nobody else has access. kWritableMode adds writing for the
// owner.
constexpr mode_t kProtectedMode = 0400;
constexpr mode_t kWritableMode = 0600;

using Nonce = std::array<std::uint8_t, kNonceSize>;

// Takes the errno as a value, because building the message could overwrite errno itself.
std::unexpected<Error> systemError(std::string_view operation, const std::filesystem::path& path,
                                   int error) {
    return fail(std::string(operation) + " " + path.string() + ": " + std::strerror(error));
}

// Owns one POSIX descriptor; closing twice or leaking one is impossible.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Returns 0 or the errno of close().
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        // Cleared even when close fails: Linux has released the number by then, and closing it
        // again could hit a file that another thread has just opened.
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

FileDescriptor openFile(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // Built directly in the caller's variable, so the deleted copy constructor is not needed.
    return FileDescriptor(fd);
}

// Reads until out is full or the file ends. Returns the count read, or the errno as an error.
Result<std::size_t> readFull(int fd, std::span<std::uint8_t> out,
                             const std::filesystem::path& path) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        // End of file is no error here; the caller learns of it from a count below out.size().
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", path, errno);
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Status writeAll(int fd, std::span<const std::uint8_t> data, const std::filesystem::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Chunk i uses the base nonce with bytes 4..11, read as a big-endian number, xored with i.
Nonce chunkNonce(const Nonce& base, std::uint64_t index) {
    // For index 258 (0x0102), the last byte is xored with 2 and the one before it with 1. Each
    // index thus gives another nonce under the same base, as GCM requires for one key, and a chunk
    // moved to another position does not open.
    Nonce nonce = base;
    for (std::size_t k = 0; k < 8; ++k) {
        nonce[kNonceSize - 1 - k] ^= static_cast<std::uint8_t>(index >> (8 * k));
    }
    return nonce;
}

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
    // A full sealed chunk of 65552 bytes is stored as 00 01 00 10.
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getBigEndian32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
           std::uint32_t{in[3]};
}

std::unexpected<Error> unexpectedEof() {
    return fail("unexpected EOF");
}

// Chunks are sealed and opened in place: one buffer holds a length field and one sealed chunk.
std::unique_ptr<std::uint8_t[]> chunkBuffer() {
    // Holds 4 + 65552 bytes. They start uninitialized, so only parts already filled by a read or a
    // seal may be used.
    return std::make_unique_for_overwrite<std::uint8_t[]>(kLengthSize + kMaxSealedChunk);
}

}  // namespace

Result<std::int64_t> EncryptFileStream(std::span<const std::uint8_t> masterKey,
                                       const std::filesystem::path& srcPath,
                                       const std::filesystem::path& dstPath) {
    // Opened before the temporary file is created, so a missing source leaves nothing behind.
    FileDescriptor src = openFile(srcPath, O_RDONLY);
    if (!src.valid()) return systemError("open", srcPath, errno);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::filesystem::path tmpPath = dstPath;
    // += appends to the file name without a separator, which keeps the temporary file in the
    // destination's folder, where rename can move it without copying.
    tmpPath += ".tmp";
    FileDescriptor tmp = openFile(tmpPath, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (!tmp.valid()) return systemError("open", tmpPath, errno);

    auto gcm = AesGcm::create(masterKey);
    if (!gcm) return std::unexpected(gcm.error());

    Nonce base;
    // A fresh base for each container keeps the nonces of different containers apart under the
    // same master key.
    GenerateRandomBytes(base);
    if (auto ok = writeAll(tmp.get(), base, tmpPath); !ok) return std::unexpected(ok.error());

    // [length][clear bytes, sealed in place][tag]: one write per chunk.
    auto buffer = chunkBuffer();
    const std::span<std::uint8_t> clearArea(buffer.get() + kLengthSize, kChunkSize);
    std::int64_t sealedBytes = 0;
    for (std::uint64_t index = 0;; ++index) {
        // readFull hides short reads, so a count below kChunkSize can only mean the end of the
        // source. A source of 70000 bytes gives chunks of 65536 and 4464 clear bytes, stored with
        // lengths 65552 and 4480.
        auto got = readFull(src.get(), clearArea, srcPath);
        if (!got) return std::unexpected(got.error());
        const std::size_t n = *got;
        // Reached by an empty source, whose container is the base nonce alone, and by a source
        // whose size is a multiple of kChunkSize.
        if (n == 0) break;
        const Nonce nonce = chunkNonce(base, index);
        const std::span<std::uint8_t> sealed(clearArea.data(), n + kTagSize);
        if (auto ok = gcm->seal(nonce, clearArea.first(n), sealed); !ok) {
            return std::unexpected(ok.error());
        }
        // The length counts the tag too, and fills the 4 bytes kept free in front of clearArea.
        putBigEndian32(buffer.get(), static_cast<std::uint32_t>(sealed.size()));
        if (auto ok = writeAll(tmp.get(), {buffer.get(), kLengthSize + sealed.size()}, tmpPath);
            !ok) {
            return std::unexpected(ok.error());
        }
        sealedBytes += static_cast<std::int64_t>(n);
        if (n < kChunkSize) break;
    }

    // A failed close can mean lost writes: never hand out such a container.
    if (const int error = tmp.close(); error != 0) return systemError("close", tmpPath, error);
    ::chmod(tmpPath.c_str(), kProtectedMode);
    // rename replaces dstPath in one step, so a reader there finds the old file or the complete
    // new one.
    if (::rename(tmpPath.c_str(), dstPath.c_str()) != 0) {
        return systemError("rename", tmpPath, errno);
    }
    // The result of the chmod before the rename is ignored; here a failure is reported, though the
    // container is already in place.
    if (auto ok = protectFile(dstPath); !ok) return std::unexpected(ok.error());
    return sealedBytes;
}

// Chunks reach dst as they are opened, so dst may already have received earlier ones when an error
// is returned; the caller must discard them then.
Status DecryptFileStream(std::span<const std::uint8_t> masterKey,
                         const std::filesystem::path& srcPath, const ByteSink& dst) {
    FileDescriptor src = openFile(srcPath, O_RDONLY);
    if (!src.valid()) return systemError("open", srcPath, errno);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto gcm = AesGcm::create(masterKey);
    if (!gcm) return std::unexpected(gcm.error());

    // The base nonce and the first length field come in one read.
    std::array<std::uint8_t, kNonceSize + kLengthSize> head;
    auto got = readFull(src.get(), head, srcPath);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return fail("EOF");
    if (*got < kNonceSize) return unexpectedEof();
    // The base nonce alone is the container of an empty file: success without a call to dst.
    if (*got == kNonceSize) return {};
    if (*got < head.size()) return unexpectedEof();
    Nonce base;
    std::memcpy(base.data(), head.data(), kNonceSize);
    std::uint32_t length = getBigEndian32(head.data() + kNonceSize);

    // Each read takes one sealed chunk and the length field of the next one.
    auto buffer = chunkBuffer();
    for (std::uint64_t index = 0;; ++index) {
        // The length comes from the file and must be checked before the read, which would
        // otherwise run past the buffer.
        if (length > kMaxSealedChunk) return fail(std::string(kDecryptionFailed));
        const std::span<std::uint8_t> area(buffer.get(), length + kLengthSize);
        got = readFull(src.get(), area, srcPath);
        if (!got) return std::unexpected(got.error());
        if (*got < length) return unexpectedEof();

        const auto sealed = area.first(length);
        // Keeps the subtraction below from wrapping around.
        if (length < kTagSize) return fail(std::string(kDecryptionFailed));
        const auto clear = sealed.first(length - kTagSize);
        // Nothing is handed to dst unless the chunk opens. A wrong key and altered bytes give the
        // same error.
        if (!gcm->open(chunkNonce(base, index), sealed, clear)) {
            return fail(std::string(kDecryptionFailed));
        }
        Status delivered = dst(clear);
        // Wiped before the result of dst is looked at, so the clear bytes do not stay in the
        // buffer when dst fails.
        SecureZero(clear);
        if (!delivered) return delivered;

        // No bytes follow this chunk, so it was the last one.
        if (*got == length) return {};
        // One to three bytes follow: a length field cut short.
        if (*got < area.size()) return unexpectedEof();
        // Opening and wiping touch only the clear part, so the field behind the chunk is still
        // intact; the next read overwrites it.
        length = getBigEndian32(area.data() + length);
    }
}

Status SecureDeleteFile(const std::filesystem::path& path) {
    // Without write permission the open below would be refused. A path that does not exist already
    // fails here.
    if (auto ok = unprotectFile(path); !ok) return ok;
    FileDescriptor file = openFile(path, O_WRONLY);
    struct stat info {};
    // A file that cannot be opened or measured is removed without overwriting.
    if (file.valid() && ::fstat(file.get(), &info) == 0) {
        std::vector<std::uint8_t> block(kShredBlockSize);
        // Rounds up past the end of the file: 2621440 bytes (2.5 blocks) give 2 + 1 = 3 blocks,
        // and an empty file still gets one.
        const auto blocks = static_cast<std::uint64_t>(info.st_size) / kShredBlockSize + 1;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            // Each block gets new random bytes, so no pattern repeats across the file.
            GenerateRandomBytes(block);
            (void)writeAll(file.get(), block, path);
        }
        ::fsync(file.get());
    }
    file.close();
    // The outcome depends on the removal alone; errors while overwriting are not reported.
    if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return {};
}

Status protectFile(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), kProtectedMode) != 0) return systemError("chmod", path, errno);
    return {};
}

Status unprotectFile(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), kWritableMode) != 0) return systemError("chmod", path, errno);
    return {};
}

}  // namespace ark
