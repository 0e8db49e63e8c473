/*
 * Serves random reads of one encrypted container by decrypting single chunks on demand. Opening
 * locks the file, takes its device and inode and, for an entry that has bytes, the base nonce at
 * its start. That nonce and a chunk's index give the chunk's own nonce; the identity and the index
 * give its cache key. A read is split at chunk boundaries, and each piece comes from the cache or
 * is read, authenticated and then cached. Nothing in the reader changes after opening, and pread
 * uses no shared file position, so reads need no lock here.
 */
#include "core/mount/container_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/container/container.h"
#include "core/container/reader_lock.h"
#include "core/crypto/crypto.h"

namespace ark {

namespace {

using namespace container_io;

// Reads at offset until out is full or the file ends; returns the count read.
Result<std::size_t> readFullAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset,
                               const std::filesystem::path& path) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        // The end of the file is no error here: the callers compare the short count with what they
        // need.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("read", path, errno);
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::unexpected<Error> chunkFailed(const std::filesystem::path& path, std::uint64_t index,
                                   std::string_view why) {
    return fail(path.filename().string() + ", chunk " + std::to_string(index) + ": " +
                std::string(why));
}

}  // namespace

ContainerReader::ContainerReader(FileDescriptor fd, std::filesystem::path path, SecretBytes key,
                                 std::uint64_t clearSize, ContainerIdentity identity,
                                 ChunkCache& cache)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      key_(std::move(key)),
      clearSize_(clearSize),
      identity_(identity),
      cache_(&cache) {}

Result<ContainerReader> ContainerReader::open(const std::filesystem::path& container,
                                              std::span<const std::uint8_t> key,
                                              std::uint64_t clearSize, ChunkCache& cache) {
    FileDescriptor fd = openFile(container, O_RDONLY);
    if (!fd.valid()) return systemError("open", container, errno);
    // The lock comes before the stat and the nonce, so both are taken from the container while it
    // is held.
    if (auto locked = LockForReading(fd.get(), container); !locked)
        return std::unexpected(locked.error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError("stat", container, errno);
    ContainerIdentity identity{.device = info.st_dev, .inode = info.st_ino};
    // An entry of 0 bytes needs no nonce, since read returns before it asks for a chunk; a
    // container without one still opens.
    if (clearSize > 0) {
        auto got = readFullAt(fd.get(), identity.baseNonce, 0, container);
        if (!got) return std::unexpected(got.error());
        if (*got < kNonceSize) {
            return fail(container.filename().string() + ": " + std::string(kUnexpectedEof));
        }
    }
    return ContainerReader(std::move(fd), container, SecretBytes(key.begin(), key.end()), clearSize,
                           identity, cache);
}

Result<std::size_t> ContainerReader::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= clearSize_) return 0;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), clearSize_ - offset));
    std::size_t given = 0;
    while (given < wanted) {
        const std::uint64_t at = offset + given;
        // One pass per chunk touched: 30 bytes wanted from offset kChunkSize - 10 take the last 10
        // of chunk 0, then the first 20 of chunk 1.
        auto clear = chunk(at / kChunkSize);
        if (!clear) return std::unexpected(clear.error());
        const std::size_t within = at % kChunkSize;
        const std::size_t count = std::min(wanted - given, (*clear)->size() - within);
        std::memcpy(out.data() + given, (*clear)->data() + within, count);
        given += count;
    }
    return given;
}

Result<ChunkCache::Chunk> ContainerReader::chunk(std::uint64_t index) const {
    const ChunkCache::Key key{identity_, index};
    if (auto held = cache_->find(key)) return held;
    auto opened = openChunk(index);
    // Only a chunk that opened is cached, so a failure is tried again at the next read. Two
    // threads that miss the same chunk may both open it.
    if (opened) cache_->insert(key, *opened);
    return opened;
}

// A chunk holds the entry's bytes from index * kChunkSize on, as many as the entry has there up
// to a whole chunk; a container longer than its entry gives the entry's part of it.
Result<ChunkCache::Chunk> ContainerReader::openChunk(std::uint64_t index) const {
    // read stays below clearSize_, so the subtraction cannot wrap. For an entry of kChunkSize + 5
    // bytes, chunk 0 needs kChunkSize bytes and chunk 1 needs 5.
    const std::uint64_t needed =
        std::min<std::uint64_t>(kChunkSize, clearSize_ - index * kChunkSize);
    // Room for the largest chunk lets one call fetch the length and the body; what it reads past
    // this chunk is ignored.
    SecretBytes stored(kLengthSize + kMaxSealedChunk);
    auto got = readFullAt(fd_.get(), stored, chunkStart(index), path_);
    if (!got) return std::unexpected(got.error());
    if (*got < kLengthSize) return chunkFailed(path_, index, kUnexpectedEof);
    const std::uint32_t length = getBigEndian32(stored.data());
    // The length is not authenticated, so it is bounded before use: below kTagSize the subtraction
    // further down would wrap, above kMaxSealedChunk the span would leave the buffer.
    if (length < kTagSize || length > kMaxSealedChunk) {
        return chunkFailed(path_, index, kDecryptionFailed);
    }
    if (*got < kLengthSize + length) return chunkFailed(path_, index, kUnexpectedEof);

    auto gcm = AesGcm::create(key_);
    if (!gcm) return std::unexpected(gcm.error());
    const auto sealed = std::span(stored).subspan(kLengthSize, length);
    // clear lies over the front of sealed, so the chunk is decrypted in place; its bytes may be
    // used only after open succeeds.
    const auto clear = sealed.first(length - kTagSize);
    if (!gcm->open(chunkNonce(identity_.baseNonce, index), sealed, clear)) {
        return chunkFailed(path_, index, kDecryptionFailed);
    }
    if (clear.size() < needed) return chunkFailed(path_, index, kUnexpectedEof);
    return std::make_shared<const SecretBytes>(clear.begin(), clear.begin() + needed);
}

}  // namespace ark
