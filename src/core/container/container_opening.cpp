#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/container/chunk_pipeline.h"
#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/container/reader_lock.h"
#include "core/crypto/crypto.h"

namespace ark {

namespace {

using namespace container_io;

Error decryptionFailed() {
    return Error{std::string(kDecryptionFailed)};
}

Error unexpectedEof() {
    return Error{std::string(kUnexpectedEof)};
}

// Reads a container's sealed chunks in order, one into each slot it is given. Each read takes one
// sealed chunk and the length field of the next one. A chunk that cannot be read whole, or whose
// length no chunk can have, goes into its slot as failed, and nothing is read after it.
class SealedChunkReader {
  public:
    SealedChunkReader(int fd, const std::filesystem::path& path, std::uint32_t firstLength)
        : fd_(fd), path_(path), length_(firstLength) {}

    [[nodiscard]] bool done() const { return done_; }

    void readNext(ChunkPipeline& pipeline) {
        ChunkPipeline::Slot& slot = pipeline.fill();
        if (failure_) return failWith(pipeline, std::move(*failure_));
        if (length_ > kMaxSealedChunk) return failWith(pipeline, decryptionFailed());
        const auto area = slot.buffer.first(length_ + kLengthSize);
        auto got = readFull(fd_, area, path_);
        if (!got) return failWith(pipeline, std::move(got.error()));
        if (*got < length_) return failWith(pipeline, unexpectedEof());
        if (length_ < kTagSize) return failWith(pipeline, decryptionFailed());
        slot.size = length_;
        pipeline.submit();

        if (*got == length_) {
            done_ = true;
        } else if (*got < area.size()) {
            failure_ = unexpectedEof();  // the next chunk's length field is cut
        } else {
            length_ = getBigEndian32(area.data() + length_);
        }
    }

  private:
    void failWith(ChunkPipeline& pipeline, Error error) {
        pipeline.submitFailed(std::move(error));
        done_ = true;
    }

    int fd_;
    const std::filesystem::path& path_;
    std::uint32_t length_;
    std::optional<Error> failure_;
    bool done_ = false;
};

// Opens a slot's sealed chunk in place; its clear bytes are left at the slot's start.
Status openChunk(AesGcm& gcm, const Nonce& base, ChunkPipeline::Slot& slot) {
    const auto sealed = slot.buffer.first(slot.size);
    const auto clear = sealed.first(slot.size - kTagSize);
    if (!gcm.open(chunkNonce(base, slot.index), sealed, clear)) {
        return std::unexpected(decryptionFailed());
    }
    slot.size = clear.size();
    return {};
}

}  // namespace

Status DecryptFileStream(std::span<const std::uint8_t> masterKey,
                         const std::filesystem::path& srcPath, const ByteSink& dst) {
    FileDescriptor src = openFile(srcPath, O_RDONLY);
    if (!src.valid()) return systemError("open", srcPath, errno);
    if (auto locked = LockForReading(src.get(), srcPath); !locked) return locked;
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<AesGcm> ciphers;
    for (std::size_t i = 0; i < ChunkPipeline::defaultWorkerCount(); ++i) {
        auto gcm = AesGcm::create(masterKey);
        if (!gcm) return std::unexpected(gcm.error());
        ciphers.push_back(std::move(*gcm));
    }

    // The base nonce and the first length field come in one read.
    std::array<std::uint8_t, kNonceSize + kLengthSize> head;
    auto got = readFull(src.get(), head, srcPath);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return fail("EOF");
    if (*got < kNonceSize) return std::unexpected(unexpectedEof());
    if (*got == kNonceSize) return {};
    if (*got < head.size()) return std::unexpected(unexpectedEof());
    Nonce base;
    std::memcpy(base.data(), head.data(), kNonceSize);

    SealedChunkReader reader(src.get(), srcPath, getBigEndian32(head.data() + kNonceSize));
    ChunkPipeline pipeline(kMaxSealedChunk + kLengthSize, ciphers.size(),
                           [&](std::size_t worker, ChunkPipeline::Slot& slot) {
                               return openChunk(ciphers[worker], base, slot);
                           });
    // Chunks are handed over in order; the first chunk that failed ends the stream.
    for (;;) {
        while (!reader.done() && !pipeline.full()) reader.readNext(pipeline);
        if (pipeline.empty()) return {};
        ChunkPipeline::Slot& slot = pipeline.oldest();
        if (!slot.outcome) return slot.outcome;
        const auto clear = slot.buffer.first(slot.size);
        Status delivered = dst(clear);
        SecureZero(clear);
        if (!delivered) return delivered;
        pipeline.release();
    }
}

}  // namespace ark
