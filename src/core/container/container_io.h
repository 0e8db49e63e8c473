#pragma once

// POSIX file access shared by the container's reader, writer and shredder and by the tunnel
// client's file transfers, and the chunk layout of the container. The layout is for the
// container's own code and the mounted vault's chunk reader only.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/error.h"

namespace ark::container_io {

inline constexpr std::size_t kLengthSize = 4;

// A finished container is never written again.
inline constexpr mode_t kProtectedMode = 0400;

using Nonce = std::array<std::uint8_t, kNonceSize>;

inline std::unexpected<Error> systemError(std::string_view operation,
                                          const std::filesystem::path& path, int error) {
    return fail(std::string(operation) + " " + path.string() + ": " + std::strerror(error));
}

// Owns one POSIX descriptor; closing twice or leaking one is impossible.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Returns 0 or the errno of close().
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

inline FileDescriptor openFile(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

// Reads until out is full or the file ends. Returns the count read, or the errno as an error.
inline Result<std::size_t> readFull(int fd, std::span<std::uint8_t> out,
                                    const std::filesystem::path& path) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", path, errno);
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

inline Status writeAll(int fd, std::span<const std::uint8_t> data,
                       const std::filesystem::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

inline Status writeAllAt(int fd, std::span<const std::uint8_t> data, off_t offset,
                         const std::filesystem::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

// A whole chunk as stored: its length field, its sealed bytes, its tag.
inline constexpr std::uint64_t kWholeChunkBytes = kLengthSize + kChunkSize + kTagSize;

// The size of a container holding clearBytes: the base nonce, whole chunks, a shorter last one.
inline constexpr std::uint64_t containerBytes(std::uint64_t clearBytes) {
    const std::uint64_t rest = clearBytes % kChunkSize;
    return kNonceSize + clearBytes / kChunkSize * kWholeChunkBytes +
           (rest > 0 ? kLengthSize + rest + kTagSize : 0);
}

// Where chunk index begins (its length field): every chunk before it is whole.
inline constexpr std::uint64_t chunkStart(std::uint64_t index) {
    return kNonceSize + index * kWholeChunkBytes;
}

// Chunk i uses the base nonce with bytes 4..11, read as a big-endian number, xored with i.
inline Nonce chunkNonce(const Nonce& base, std::uint64_t index) {
    Nonce nonce = base;
    for (std::size_t k = 0; k < 8; ++k) {
        nonce[kNonceSize - 1 - k] ^= static_cast<std::uint8_t>(index >> (8 * k));
    }
    return nonce;
}

inline void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t getBigEndian32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
           std::uint32_t{in[3]};
}

}  // namespace ark::container_io
