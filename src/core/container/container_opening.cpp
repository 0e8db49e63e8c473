#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/container/chunk_pipeline.h"
#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/container/container_writer.h"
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

// Room for a slot of chunks: each with its length field, as on disk, and the next length field.
constexpr std::size_t slotBytesFor(std::size_t chunksPerSlot) {
    return chunksPerSlot * (kLengthSize + kMaxSealedChunk) + kLengthSize;
}

// Reads a container's sealed chunks in order into the slots it is given, each slot a run of
// chunks laid out as on disk, [length][sealed bytes] repeated, with the clear offset of its first
// chunk. Every slot but the stream's last holds chunksPerSlot chunks, so a chunk's index follows
// from its slot's. Each read takes one sealed chunk and the length field of the next one. A chunk
// that cannot be read whole, or whose length no chunk can have, ends the stream: it goes into a
// slot of its own as failed, after the chunks read before it, and nothing is read after it.
class SealedChunkReader {
  public:
    SealedChunkReader(int fd, const std::filesystem::path& path, std::uint32_t firstLength,
                      std::size_t chunksPerSlot)
        : fd_(fd), path_(path), length_(firstLength), chunksPerSlot_(chunksPerSlot) {}

    [[nodiscard]] bool done() const { return done_; }

    void readNext(ChunkPipeline& pipeline) {
        ChunkPipeline::Slot& slot = pipeline.fill();
        if (failure_) return failWith(pipeline, std::move(*failure_));
        slot.offset = clearOffset_;
        for (std::size_t chunk = 0; chunk < chunksPerSlot_ && !done_ && !failure_; ++chunk) {
            if (auto failed = readChunk(slot)) {
                if (slot.size == 0) return failWith(pipeline, std::move(*failed));
                failure_ = std::move(*failed);  // goes after the chunks read
            }
        }
        pipeline.submit();
    }

  private:
    // Appends one chunk to the slot; the error that ends the stream at it, if any.
    std::optional<Error> readChunk(ChunkPipeline::Slot& slot) {
        if (length_ > kMaxSealedChunk) return decryptionFailed();
        const auto area = slot.buffer.subspan(slot.size + kLengthSize, length_ + kLengthSize);
        auto got = readFull(fd_, area, path_);
        if (!got) return std::move(got.error());
        if (*got < length_) return unexpectedEof();
        if (length_ < kTagSize) return decryptionFailed();
        putBigEndian32(slot.buffer.data() + slot.size, length_);
        slot.size += kLengthSize + length_;
        clearOffset_ += length_ - kTagSize;

        if (*got == length_) {
            done_ = true;
        } else if (*got < area.size()) {
            failure_ = unexpectedEof();  // the next chunk's length field is cut
        } else {
            length_ = getBigEndian32(area.data() + length_);
        }
        return std::nullopt;
    }

    void failWith(ChunkPipeline& pipeline, Error error) {
        pipeline.submitFailed(std::move(error));
        done_ = true;
    }

    int fd_;
    const std::filesystem::path& path_;
    std::uint32_t length_;
    std::size_t chunksPerSlot_;
    std::uint64_t clearOffset_ = 0;  // where the next chunk's clear bytes start
    std::optional<Error> failure_;
    bool done_ = false;
};

// Visits each chunk of a slot in order with its sealed bytes; opened in place, a chunk's clear
// bytes are the first of them.
template <typename Visit>
Status forEachChunk(const ChunkPipeline::Slot& slot, const Visit& visit) {
    const auto records = slot.buffer.first(slot.size);
    for (std::size_t at = 0, chunk = 0; at < records.size(); ++chunk) {
        const std::uint32_t length = getBigEndian32(records.data() + at);
        if (auto ok = visit(chunk, records.subspan(at + kLengthSize, length)); !ok) return ok;
        at += kLengthSize + length;
    }
    return {};
}

std::span<std::uint8_t> clearPart(std::span<std::uint8_t> sealed) {
    return sealed.first(sealed.size() - kTagSize);
}

// Hands an opened chunk's clear bytes over, then wipes them whatever came of it.
template <typename Deliver>
Status handOver(std::span<std::uint8_t> clear, const Deliver& deliver) {
    Status delivered = deliver(clear);
    SecureZero(clear);
    return delivered;
}

// Opens a slot's chunks in place, handing each one to onWorker, when given, as soon as it opened.
Status openSlot(AesGcm& gcm, const Nonce& base, std::size_t chunksPerSlot,
                const ChunkPipeline::Slot& slot, const PlacedByteSink& onWorker) {
    std::uint64_t offset = slot.offset;
    return forEachChunk(slot, [&](std::size_t chunk, std::span<std::uint8_t> sealed) -> Status {
        const auto clear = clearPart(sealed);
        if (!gcm.open(chunkNonce(base, slot.index * chunksPerSlot + chunk), sealed, clear)) {
            return std::unexpected(decryptionFailed());
        }
        const std::uint64_t at = std::exchange(offset, offset + clear.size());
        if (!onWorker) return {};
        return handOver(clear,
                        [&](std::span<const std::uint8_t> bytes) { return onWorker(bytes, at); });
    });
}

// Opens the container's chunks on the pipeline's workers, chunksPerSlot to a slot; each chunk
// opened goes to onWorker, when given, on the worker that opened it; each slot then goes to
// takeBack on this thread in stream order. The first chunk that failed, in stream order, ends
// the stream.
Status openChunks(std::span<const std::uint8_t> masterKey, const std::filesystem::path& srcPath,
                  std::size_t chunksPerSlot, const PlacedByteSink& onWorker,
                  const std::function<Status(const ChunkPipeline::Slot&)>& takeBack) {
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

    SealedChunkReader reader(src.get(), srcPath, getBigEndian32(head.data() + kNonceSize),
                             chunksPerSlot);
    ChunkPipeline pipeline(slotBytesFor(chunksPerSlot), ciphers.size(),
                           [&](std::size_t worker, ChunkPipeline::Slot& slot) {
                               return openSlot(ciphers[worker], base, chunksPerSlot, slot,
                                               onWorker);
                           });
    for (;;) {
        while (!reader.done() && !pipeline.full()) reader.readNext(pipeline);
        if (pipeline.empty()) return {};
        ChunkPipeline::Slot& slot = pipeline.oldest();
        if (!slot.outcome) return slot.outcome;
        if (auto taken = takeBack(slot); !taken) return taken;
        pipeline.release();
    }
}

}  // namespace

// One chunk to a slot: the sink sees each chunk as soon as it opened, and memory holds only a few.
Status DecryptFileStream(std::span<const std::uint8_t> masterKey,
                         const std::filesystem::path& srcPath, const ByteSink& dst) {
    return openChunks(masterKey, srcPath, 1, {}, [&](const ChunkPipeline::Slot& slot) {
        return forEachChunk(slot, [&](std::size_t, std::span<std::uint8_t> sealed) {
            return handOver(clearPart(sealed), dst);
        });
    });
}

// Several chunks to a slot, as sealing a file does: the threads' hand-overs stay few.
Result<std::uint64_t> DecryptFileAtOffsets(std::span<const std::uint8_t> masterKey,
                                           const std::filesystem::path& srcPath,
                                           const PlacedByteSink& dst, std::stop_token stop) {
    std::uint64_t total = 0;
    Status opened = openChunks(masterKey, srcPath, ContainerWriter::kChunksPerSlot, dst,
                               [&](const ChunkPipeline::Slot& slot) -> Status {
                                   if (stop.stop_requested()) return fail("stopped");
                                   return forEachChunk(slot, [&](std::size_t, auto sealed) {
                                       total += sealed.size() - kTagSize;
                                       return Status{};
                                   });
                               });
    if (!opened) return std::unexpected(opened.error());
    return total;
}

}  // namespace ark
